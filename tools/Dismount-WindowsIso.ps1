# Detaches an ISO file. Never fails: the image may already be detached or gone.
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)]
    [string]$ImagePath
)

$ErrorActionPreference = 'SilentlyContinue'
try {
    $iso = $ImagePath
    $resolved = Resolve-Path -LiteralPath $ImagePath
    if ($resolved) { $iso = $resolved.ProviderPath }
    $null = Dismount-DiskImage -ImagePath $iso
} catch {
}
exit 0
