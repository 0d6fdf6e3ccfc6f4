# Copies the boot managers out of one image of a WIM, for the Secure Boot check: the image is
# mounted read-only with the Windows imaging cmdlets, Windows\Boot\EFI\bootmgfw.efi and, where
# the image has it, Windows\Boot\EFI_EX\bootmgfw_EX.efi are copied into the destination folder,
# and the image is dismounted without saving. Nothing in the WIM changes.
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)]
    [string]$ImagePath,
    [Parameter(Mandatory = $true)]
    [int]$Index,
    [Parameter(Mandatory = $true)]
    [string]$Destination,
    [Parameter(Mandatory = $true)]
    [string]$MountPath
)

$ErrorActionPreference = 'Stop'
trap {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}

$file = (Resolve-Path -LiteralPath $ImagePath).ProviderPath
# A mount left behind by an interrupted run is discarded first; a mount folder must be empty.
if (Test-Path -LiteralPath $MountPath) {
    try { Dismount-WindowsImage -Path $MountPath -Discard | Out-Null } catch { }
    Remove-Item -LiteralPath $MountPath -Recurse -Force
}
$null = [IO.Directory]::CreateDirectory($MountPath)
try {
    Mount-WindowsImage -ImagePath $file -Index $Index -Path $MountPath -ReadOnly | Out-Null
    $copies = @(
        @{ Source = 'Windows\Boot\EFI\bootmgfw.efi'; Target = 'bootmgfw.efi' },
        @{ Source = 'Windows\Boot\EFI_EX\bootmgfw_EX.efi'; Target = 'bootmgfw_EX.efi' }
    )
    foreach ($copy in $copies) {
        $source = Join-Path $MountPath $copy.Source
        if (Test-Path -LiteralPath $source -PathType Leaf) {
            Copy-Item -LiteralPath $source -Destination (Join-Path $Destination $copy.Target) -Force
            Write-Output $copy.Target
        }
    }
} finally {
    try { Dismount-WindowsImage -Path $MountPath -Discard | Out-Null } catch { }
    Remove-Item -LiteralPath $MountPath -Recurse -Force -ErrorAction SilentlyContinue
}
exit 0
