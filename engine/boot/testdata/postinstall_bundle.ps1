# Halcrest Suite - Tarnbeck post-install automation
# Generated dynamically by Tarnbeck 0.8.13
$ErrorActionPreference = 'Continue'
$BaseUrl = 'http://192.168.50.10:8080'
$ReportToken = 'tok3n-value-0123456789abcdef'
$ProfileId = 'win11-o-brien-pc'
$ProfileName = 'O''Brien PC'
$MediaId = 'win11'
$Edition = 'Windows 11 Pro'
$JobReference = 'JOB-1042'
$BundleId = 'workshop-essentials'
$BundleName = 'Workshop Essentials'
$CollectReport = $true
$HalcrestJobId = ''
$HalcrestRepairId = '0'

$Root = Join-Path $env:ProgramData 'Halcrest Suite\Tarnbeck'
$DownloadRoot = Join-Path $Root 'Packages'
$LogPath = Join-Path $Root 'postinstall.log'
New-Item -ItemType Directory -Force -Path $Root | Out-Null
New-Item -ItemType Directory -Force -Path $DownloadRoot | Out-Null

function Write-TarnbeckLog {
    param([string]$Message)
    $line = '{0} {1}' -f (Get-Date).ToString('u'), $Message
    Add-Content -LiteralPath $LogPath -Value $line -Encoding UTF8
}

function Get-TarnbeckCim {
    param([string]$ClassName)
    try {
        Get-CimInstance -ClassName $ClassName -ErrorAction Stop
    } catch {
    }
}

Write-TarnbeckLog "Post-install started for profile $ProfileName"
$Results = New-Object System.Collections.ArrayList

if ($BundleId -ne '') {
    try {
        $manifestUri = "$BaseUrl/packages/$BundleId/bundle.json"
        Write-TarnbeckLog "Downloading application bundle manifest: $manifestUri"
        $manifest = Invoke-RestMethod -UseBasicParsing -Uri $manifestUri -TimeoutSec 60 -ErrorAction Stop
        foreach ($entry in @($manifest.installers)) {
            $file = [string]$entry.file
            if ($file -eq '') { continue }
            $target = Join-Path $DownloadRoot ([System.IO.Path]::GetFileName($file))
            Write-TarnbeckLog "Downloading $file"
            $fileUri = "$BaseUrl/packages/$BundleId/" + [System.Uri]::EscapeDataString($file)
            Invoke-WebRequest -UseBasicParsing -Uri $fileUri -OutFile $target -TimeoutSec 1800 -ErrorAction Stop
            $expected = [string]$entry.sha256
            if ($expected -ne '') {
                $actual = (Get-FileHash -LiteralPath $target -Algorithm SHA256 -ErrorAction Stop).Hash
                if ($actual.ToLowerInvariant() -ne $expected.ToLowerInvariant()) {
                    Write-TarnbeckLog "Hash verification failed for $file; installer was not run."
                    [void]$Results.Add([ordered]@{ file = $file; exit_code = -2 })
                    continue
                }
            }
            $arguments = [string]$entry.arguments
            try {
                if ([System.IO.Path]::GetExtension($target) -ieq '.msi') {
                    $process = Start-Process -FilePath 'msiexec.exe' -ArgumentList "/i `"$target`" $arguments" -Wait -PassThru -ErrorAction Stop
                } elseif ($arguments -ne '') {
                    $process = Start-Process -FilePath $target -ArgumentList $arguments -Wait -PassThru -ErrorAction Stop
                } else {
                    $process = Start-Process -FilePath $target -Wait -PassThru -ErrorAction Stop
                }
                $exitCode = $process.ExitCode
                Write-TarnbeckLog "Installed $file with exit code $exitCode"
            } catch {
                $exitCode = -1
                Write-TarnbeckLog "Installer failed for $file : $($_.Exception.Message)"
            }
            [void]$Results.Add([ordered]@{ file = $file; exit_code = $exitCode })
        }
    } catch {
        Write-TarnbeckLog "Application bundle failed: $($_.Exception.Message)"
    }
}

$computer = Get-TarnbeckCim 'Win32_ComputerSystem' | Select-Object -First 1
$bios = Get-TarnbeckCim 'Win32_BIOS' | Select-Object -First 1
$os = Get-TarnbeckCim 'Win32_OperatingSystem' | Select-Object -First 1
$cpu = Get-TarnbeckCim 'Win32_Processor' | Select-Object -First 1
$disks = @(Get-TarnbeckCim 'Win32_DiskDrive')
$adapters = @(Get-TarnbeckCim 'Win32_NetworkAdapterConfiguration' | Where-Object { $_.IPEnabled -and $_.MACAddress })
$problemDevices = @(Get-TarnbeckCim 'Win32_PnPEntity' | Where-Object { $null -ne $_.ConfigManagerErrorCode -and $_.ConfigManagerErrorCode -ne 0 })
$activation = $null
try {
    $activation = Get-CimInstance -ClassName SoftwareLicensingProduct -ErrorAction Stop |
        Where-Object { $_.PartialProductKey -and ([string]$_.Name).StartsWith('Windows') } |
        Select-Object -First 1
} catch {
}
$activationStatus = 0
if ($null -ne $activation) { $activationStatus = [int]$activation.LicenseStatus }

$report = [ordered]@{
    schema = 'halcrest.tarnbeck.deployment.v1'
    created_utc = (Get-Date).ToUniversalTime().ToString('o')
    profile_id = $ProfileId
    profile_name = $ProfileName
    job_reference = $JobReference
    halcrest_job_id = $HalcrestJobId
    halcrest_repair_id = $HalcrestRepairId
    media_id = $MediaId
    edition_requested = $Edition
    computer_name = [string]$env:COMPUTERNAME
    manufacturer = [string]$computer.Manufacturer
    model = [string]$computer.Model
    serial_number = [string]$bios.SerialNumber
    cpu = [string]$cpu.Name
    memory_bytes = [int64]$computer.TotalPhysicalMemory
    windows_caption = [string]$os.Caption
    windows_version = [string]$os.Version
    windows_build = [string]$os.BuildNumber
    windows_activated = ($activationStatus -eq 1)
    activation_status = $activationStatus
    disks = @($disks | ForEach-Object { [ordered]@{ model = [string]$_.Model; serial = ([string]$_.SerialNumber).Trim(); size_bytes = [int64]$_.Size } })
    mac_addresses = @($adapters | ForEach-Object { [string]$_.MACAddress })
    missing_drivers = @($problemDevices | ForEach-Object { [ordered]@{ name = [string]$_.Name; device_id = [string]$_.PNPDeviceID; error_code = [int]$_.ConfigManagerErrorCode } })
    application_bundle_id = $BundleId
    application_bundle_name = $BundleName
    application_results = @($Results)
    status = 'completed'
}
$json = ConvertTo-Json -InputObject $report -Depth 8

$reportPath = Join-Path $Root ('deployment-{0}.json' -f (Get-Date).ToString('yyyyMMdd-HHmmss'))
[System.IO.File]::WriteAllText($reportPath, $json, (New-Object System.Text.UTF8Encoding($false)))
Write-TarnbeckLog "Saved local deployment report to $reportPath"

if ($CollectReport) {
    try {
        $headers = @{ 'X-Tarnbeck-Token' = $ReportToken }
        $body = [System.Text.Encoding]::UTF8.GetBytes($json)
        $answer = Invoke-RestMethod -UseBasicParsing -Uri "$BaseUrl/api/deployments/report" -Method Post -Headers $headers -ContentType 'application/json' -Body $body -TimeoutSec 60 -ErrorAction Stop
        Write-TarnbeckLog "Report uploaded to Tarnbeck: $($answer.id)"
    } catch {
        Write-TarnbeckLog "Report upload failed: $($_.Exception.Message)"
    }
}

Write-TarnbeckLog 'Post-install completed.'
