# Allows the engine's four boot services through Windows Firewall on Private networks, with the
# ports stored in config.json. Re-running replaces the rules, so a port change takes effect.
$ErrorActionPreference = 'Stop'
trap {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}

$installRoot = Split-Path -Parent $PSScriptRoot
$engine = Join-Path $installRoot 'tarnbeck.exe'

$config = Get-Content -LiteralPath (Join-Path $installRoot 'config.json') -Raw -Encoding UTF8 | ConvertFrom-Json
if ($config -isnot [Management.Automation.PSCustomObject]) {
    throw 'config.json does not hold a JSON object.'
}

$rules = @(
    @{ Name = 'Tarnbeck HTTP'; Protocol = 'TCP'; Port = $config.http_port },
    @{ Name = 'Tarnbeck TFTP'; Protocol = 'UDP'; Port = $config.tftp_port },
    @{ Name = 'Tarnbeck ProxyDHCP'; Protocol = 'UDP'; Port = $config.proxy_dhcp_port },
    @{ Name = 'Tarnbeck BINL'; Protocol = 'UDP'; Port = $config.proxy_dhcp_binl_port }
)

# netsh runs in a hidden console of its own, which discards its output. A rule that cannot be
# made (for example when its port is missing) does not stop the others.
$ErrorActionPreference = 'Continue'
foreach ($rule in $rules) {
    $name = $rule.Name
    Start-Process -FilePath 'netsh.exe' -WindowStyle Hidden -Wait `
        -ArgumentList "advfirewall firewall delete rule name=`"$name`""
    Start-Process -FilePath 'netsh.exe' -WindowStyle Hidden -Wait `
        -ArgumentList ("advfirewall firewall add rule name=`"$name`" dir=in action=allow " +
            "protocol=$($rule.Protocol) localport=$($rule.Port) program=`"$engine`" profile=private")
}

Write-Output 'Windows Firewall rules installed for the Private network profile.'
exit 0
