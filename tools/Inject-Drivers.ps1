# Adds the drivers of one folder to every image of a boot.wim and, with -InjectInstall, of an
# install.wim. Each WIM is backed up once, beside itself, before its first injection.
[CmdletBinding()]
param(
    [Parameter(Mandatory = $true)]
    [string]$BootWim,
    [Parameter(Mandatory = $true)]
    [string]$DriverPath,
    [Parameter(Mandatory = $true)]
    [string]$MountRoot,
    [string]$InstallWim = '',
    [switch]$InjectInstall
)

$ErrorActionPreference = 'Stop'
trap {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}

function Invoke-Dism {
    param([string[]]$Arguments)
    # A native program's error output must not count as a PowerShell error: the exit code decides.
    $ErrorActionPreference = 'Continue'
    Write-Host ('DISM ' + ($Arguments -join ' '))
    & dism.exe @Arguments | Out-Host
    if ($LASTEXITCODE -ne 0) {
        throw "DISM failed with exit code $LASTEXITCODE."
    }
}

function Get-WimIndexes {
    param([string]$Wim)
    $ErrorActionPreference = 'Continue'
    $lines = & dism.exe /English /Get-WimInfo "/WimFile:$Wim"
    if ($LASTEXITCODE -ne 0) {
        throw "Could not read WIM indexes from $Wim."
    }
    $indexes = @(foreach ($line in $lines) {
        if ($line -cmatch '^\s*Index\s*:\s*(\d+)\s*$') { [int]$Matches[1] }
    })
    if ($indexes.Count -eq 0) {
        throw "No image indexes were found in $Wim."
    }
    return $indexes
}

function Add-DriversToWim {
    param([string]$Wim, [string]$Label, [string]$DriverFolder, [string]$WorkRoot)

    $backup = "$Wim.tarnbeck-backup"
    if (-not (Test-Path -LiteralPath $backup)) {
        Write-Host "Creating one-time backup: $backup"
        # Copied under a temporary name first, so an interrupted copy never stands as the backup.
        [IO.File]::Copy($Wim, "$backup.partial", $true)
        [IO.File]::Move("$backup.partial", $backup)
    }

    foreach ($index in Get-WimIndexes $Wim) {
        $workDir = Join-Path $WorkRoot (($Label -replace '[^A-Za-z0-9._-]', '-') + "-$index")
        if (Test-Path -LiteralPath $workDir) {
            try { Invoke-Dism @('/Unmount-Image', "/MountDir:$workDir", '/Discard') } catch { }
            Remove-Item -LiteralPath $workDir -Recurse -Force
        }
        $null = [IO.Directory]::CreateDirectory($workDir)

        Write-Host "Injecting drivers into $Label index $index..."
        try {
            Invoke-Dism @('/Mount-Image', "/ImageFile:$Wim", "/Index:$index", "/MountDir:$workDir")
            Invoke-Dism @("/Image:$workDir", '/Add-Driver', "/Driver:$DriverFolder", '/Recurse')
            Invoke-Dism @('/Unmount-Image', "/MountDir:$workDir", '/Commit')
        } catch {
            $failure = $_
            # A failed mount can leave a mount point registered, so discard after any failure.
            try { Invoke-Dism @('/Unmount-Image', "/MountDir:$workDir", '/Discard') } catch { }
            throw $failure
        } finally {
            Remove-Item -LiteralPath $workDir -Recurse -Force -ErrorAction SilentlyContinue
        }
    }
}

$principal = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
    throw 'Inject-Drivers.ps1 must be run as Administrator.'
}

$bootWimPath = (Resolve-Path -LiteralPath $BootWim).ProviderPath
$driverFolder = (Resolve-Path -LiteralPath $DriverPath).ProviderPath
if ($InjectInstall) {
    if (-not $InstallWim) {
        throw '-InstallWim is required with -InjectInstall.'
    }
    $installWimPath = (Resolve-Path -LiteralPath $InstallWim).ProviderPath
}
$null = [IO.Directory]::CreateDirectory($MountRoot)
$mountRootPath = (Resolve-Path -LiteralPath $MountRoot).ProviderPath

# Every injection uses the same working folders in the mount root: a second run at the same
# time would unmount this run's images. The lock is released when this process ends.
$lockPath = Join-Path $mountRootPath 'inject-drivers.lock'
try {
    $lock = [IO.File]::Open($lockPath, 'OpenOrCreate', 'ReadWrite', 'None')
} catch {
    throw "Another driver injection is running (lock file $lockPath is in use). Wait until it has finished, then try again."
}

Add-DriversToWim -Wim $bootWimPath -Label 'boot-wim' -DriverFolder $driverFolder -WorkRoot $mountRootPath
if ($InjectInstall) {
    Add-DriversToWim -Wim $installWimPath -Label 'install-wim' -DriverFolder $driverFolder -WorkRoot $mountRootPath
}

$lock.Dispose()
Write-Host 'Driver injection completed successfully.'
exit 0
