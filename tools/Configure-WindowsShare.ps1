# Publishes the Windows media root as a read-only SMB share for one local deployment account.
# Every run rebuilds the account settings, the permission, the share and its firewall rule.
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)]
    [string]$ShareRoot,
    [Parameter(Mandatory = $true)]
    [string]$ShareName,
    [Parameter(Mandatory = $true)]
    [string]$Username,
    # Prefer the environment variable TARNBECK_SMB_PASSWORD: a command line is visible to
    # process listings and to process-creation auditing.
    [string]$Password = ''
)

$ErrorActionPreference = 'Stop'
trap {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}

$firewallRule = 'Tarnbeck SMB (Private network)'

function Grant-ReadAccess {
    param([string]$Folder, [string]$Account)
    # A native program's error output must not count as a PowerShell error: the exit code decides.
    $ErrorActionPreference = 'Continue'
    & icacls.exe $Folder /grant:r "${Account}:(OI)(CI)(RX)" | Out-Host
    if ($LASTEXITCODE -gt 0) {
        throw "Could not grant read permissions to $Account."
    }
}

$principal = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
    throw 'Configure-WindowsShare.ps1 must be run as Administrator.'
}

if (-not $Password) {
    $Password = $env:TARNBECK_SMB_PASSWORD
}
# Programs started from here (icacls) do not inherit it.
$env:TARNBECK_SMB_PASSWORD = $null
if (-not $Password) {
    throw 'No password for the deployment account: set TARNBECK_SMB_PASSWORD or pass -Password.'
}

$null = [IO.Directory]::CreateDirectory($ShareRoot)
$root = (Resolve-Path -LiteralPath $ShareRoot).ProviderPath

Set-Service -Name LanmanServer -StartupType Automatic
Start-Service -Name LanmanServer

# Built with .NET calls rather than a cmdlet, so that PowerShell module logging never records
# the password text.
$securePassword = New-Object Security.SecureString
foreach ($character in $Password.ToCharArray()) { $securePassword.AppendChar($character) }
$securePassword.MakeReadOnly()

if (Get-LocalUser -Name $Username -ErrorAction SilentlyContinue) {
    Set-LocalUser -Name $Username -Password $securePassword -PasswordNeverExpires $true `
        -UserMayChangePassword $false -AccountNeverExpires `
        -Description 'Tarnbeck read-only Windows installation account'
    Enable-LocalUser -Name $Username
} else {
    $null = New-LocalUser -Name $Username -Password $securePassword `
        -Description 'Tarnbeck read-only Windows installation account' `
        -AccountNeverExpires -PasswordNeverExpires -UserMayNotChangePassword
}

# Groups are found by their well-known identifiers, so localised group names work.
$account = "$env:COMPUTERNAME\$Username"
$usersSid = 'S-1-5-32-545'
$isUser = Get-LocalGroupMember -SID $usersSid | Where-Object { $_.Name -eq $account }
if (-not $isUser) {
    Add-LocalGroupMember -SID $usersSid -Member $account
}
$administrators = (Get-LocalGroup -SID 'S-1-5-32-544').Name

Grant-ReadAccess -Folder $root -Account $account

if (Get-SmbShare -Name $ShareName -ErrorAction SilentlyContinue) {
    Remove-SmbShare -Name $ShareName -Force
}
$null = New-SmbShare -Name $ShareName -Path $root `
    -Description 'Tarnbeck read-only Windows installation media' `
    -FullAccess $administrators -ReadAccess $account `
    -FolderEnumerationMode AccessBased -CachingMode None

Get-NetFirewallRule -DisplayName $firewallRule -ErrorAction SilentlyContinue | Remove-NetFirewallRule
$null = New-NetFirewallRule -DisplayName $firewallRule -Direction Inbound -Action Allow `
    -Protocol TCP -LocalPort 445 -Profile Private

$privateNetworks = Get-NetConnectionProfile -ErrorAction SilentlyContinue |
    Where-Object { $_.NetworkCategory -eq 'Private' }
if (-not $privateNetworks) {
    Write-Warning 'No Private network profile was detected. Windows Setup cannot reach the share until the workshop network is set to Private.'
}

$marker = [ordered]@{
    configured    = (Get-Date).ToString('s')
    computer_name = $env:COMPUTERNAME
    share_name    = $ShareName
    path          = $ShareRoot
    account       = $account
    access        = 'Read-only'
}
$markerPath = Join-Path $root '.share-ready.json'
[IO.File]::WriteAllText($markerPath, (ConvertTo-Json -InputObject $marker), (New-Object Text.UTF8Encoding $false))

Write-Host "Windows media share is ready: \\$env:COMPUTERNAME\$ShareName"
Write-Host "Read-only deployment account: $account"
exit 0
