/*
 * Generates the PowerShell script that runs on a PC after Windows is installed. A generated head
 * assigns the profile, bundle and server values to variables, and a fixed body reads them. The
 * body installs the application bundle, collects hardware, driver and activation details, saves
 * them as a local JSON report and, if the profile asks for it, uploads that report. The local file
 * is written before the upload, so a failed upload still leaves a copy. The names assigned in the
 * head must match those used in the body, since nothing checks them when the text is built.
 */
#include "boot/postinstall_script.h"

#include "base/server_url.h"
#include "base/version.h"
#include "boot/script_lines.h"

namespace tarnbeck {
namespace {

// Everything after the assignments: the same for every profile.
constexpr const char* script_body = R"PS1(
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
)PS1";

// The variable name is inserted as it is and must be a plain identifier; only the value is quoted.
std::string assignment(const char* variable, std::string_view value) {
  return std::string("$") + variable + " = " + _ps_single(value);
}

}  // namespace

// Builds a PowerShell literal in single quotes, in which "$" and backticks have no special
// meaning, so the sole character to escape is the quote itself, by doubling it: O'Brien becomes
// 'O''Brien'. An empty value gives '', which the body can compare with.
std::string _ps_single(std::string_view value) {
  // PowerShell accepts these four typographic quotes as single quotes too, so a name with a curly
  // apostrophe would end the literal early if they were not doubled as well.
  static const std::string_view typographic[] = {"\u2018", "\u2019", "\u201A", "\u201B"};
  std::string literal = "'";
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] == '\'') {
      literal += "''";
      continue;
    }
    bool doubled = false;
    // Compares whole UTF-8 sequences. Near the end of the value substr returns fewer bytes, which
    // simply do not match.
    for (auto quote : typographic)
      if (value.substr(at, quote.size()) == quote) {
        literal.append(quote).append(quote);
        // A quote takes three bytes in UTF-8. This skips two and the loop's own step the third, so
        // no trailing byte is copied a second time.
        at += quote.size() - 1;
        doubled = true;
        break;
      }
    if (!doubled) literal += value[at];
  }
  return literal + "'";
}

// Joins head and body into one script. In the body, an installer that fails to start is recorded
// with exit code -1 and one whose hash differs with -2, and the loop goes on to the next. A failed
// download instead ends the whole bundle, but the report is still made, with the results gathered
// so far and the status 'completed'.
std::string generate_postinstall_ps1(const Settings& settings, const std::string& server_ip,
                                     const InstallProfile& profile, const std::optional<AppBundle>& bundle,
                                     const std::string& report_token) {
  ScriptLines script;
  // With 'Continue' an ordinary error does not stop the script. Calls whose failure must reach a
  // catch block therefore pass "-ErrorAction Stop" themselves.
  script.add("# Halcrest Suite - Tarnbeck post-install automation",
             std::string("# Generated dynamically by Tarnbeck ") + VERSION, "$ErrorActionPreference = 'Continue'");
  // Each text value goes through assignment and so through the quoting. $CollectReport is written
  // by hand because it must be a real boolean: as a quoted string 'False' it would count as true
  // in PowerShell. Without a bundle both bundle variables are '', and the body's test of $BundleId
  // skips the download part. The repair id is quoted like the rest, so it appears in the JSON
  // report as a string and not as a number.
  script.add(assignment("BaseUrl", server_base_url(server_ip, settings.http_port())),
             assignment("ReportToken", report_token), assignment("ProfileId", profile.profile_id),
             assignment("ProfileName", profile.name), assignment("MediaId", profile.media_id),
             assignment("Edition", profile.edition_name), assignment("JobReference", profile.job_reference),
             assignment("BundleId", bundle ? bundle->bundle_id : ""),
             assignment("BundleName", bundle ? bundle->name : ""),
             std::string("$CollectReport = ") + (profile.collect_report ? "$true" : "$false"),
             assignment("HalcrestJobId", profile.halcrest_job_id),
             assignment("HalcrestRepairId", std::to_string(profile.halcrest_repair_id)));
  // The head has to come first, because the body uses $ProfileName in its first log line.
  return script.text() + script_body;
}

}  // namespace tarnbeck
