# Attaches an ISO file and prints two lines for the engine: "EXISTING" or "MOUNTED", then the
# drive root of its volume (for example E:\).
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)]
    [string]$ImagePath
)

$ErrorActionPreference = 'Stop'
trap {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}

$iso = (Resolve-Path -LiteralPath $ImagePath).ProviderPath

if ((Get-DiskImage -ImagePath $iso).Attached) {
    $state = 'EXISTING'
} else {
    $null = Mount-DiskImage -ImagePath $iso
    $state = 'MOUNTED'
}

# Windows assigns the drive letter a moment after the image is attached.
$volume = $null
for ($attempt = 1; $attempt -le 20; $attempt++) {
    $volume = Get-DiskImage -ImagePath $iso | Get-Volume -ErrorAction SilentlyContinue |
        Where-Object { $_.DriveLetter } | Select-Object -First 1
    if ($volume) { break }
    if ($attempt -lt 20) { Start-Sleep -Milliseconds 250 }
}
if (-not $volume) {
    throw 'The ISO was mounted, but Windows did not assign it a drive letter.'
}

Write-Output $state
Write-Output "$($volume.DriveLetter):\"
exit 0
