# Prints the images of a Windows install image (.wim, .esd, .swm) as one line of compact JSON:
# an array of editions, or a bare object when the file holds a single image.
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

$file = (Resolve-Path -LiteralPath $ImagePath).ProviderPath
$architectures = @{ 0 = 'x86'; 5 = 'ARM'; 9 = 'x64'; 12 = 'ARM64' }

# The listing carries index, name and description only; architecture, version and edition
# come with the details of each index.
$editions = foreach ($image in Get-WindowsImage -ImagePath $file) {
    $details = Get-WindowsImage -ImagePath $file -Index $image.ImageIndex
    $code = $details.Architecture -as [int]
    if ($null -eq $code) {
        $architecture = [string]$details.Architecture
    } elseif ($architectures.ContainsKey($code)) {
        $architecture = $architectures[$code]
    } else {
        $architecture = [string]$code
    }
    [pscustomobject]@{
        index        = [int]$image.ImageIndex
        name         = [string]$image.ImageName
        description  = [string]$image.ImageDescription
        architecture = $architecture
        version      = [string]$details.Version
        edition_id   = [string]$details.EditionId
    }
}
if (-not $editions) {
    throw "No images were found in $file."
}

# Non-ASCII characters are escaped so the line reads the same in any console code page.
$json = $editions | ConvertTo-Json -Compress
$json = [regex]::Replace($json, '[^\x00-\x7F]', { param($m) '\u{0:x4}' -f [int][char]$m.Value })
Write-Output $json
exit 0
