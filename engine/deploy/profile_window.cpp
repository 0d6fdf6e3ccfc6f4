/*
 * Shows a PowerShell dialog for a deployment profile and turns its answer into a ProfileRequest.
 * Media and bundles go out as a JSON file, the embedded script offers them, and the choice comes
 * back as one JSON line on standard output. The installer and edition named in that line are
 * looked up in a fresh scan, since the catalog may have changed while the window was open.
 * Cancelling gives an empty result, while failures are thrown as exceptions.
 */
#include "deploy/profile_window.h"

#include <filesystem>
#include <stdexcept>

#include "base/json_files.h"
#include "base/paths.h"
#include "base/text.h"
#include "library/app_bundle.h"
#include "platform/hex.h"
#include "platform/secure_random.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// The JSON keys are a contract with the C++ side: the script reads what choices_data writes, and
// looked_up reads what the script prints. List positions tie rows to data, so `None` in front of
// the bundles shifts them by one: row 2, counted from 0, is `$bundles[1]`. `$settingName` is set
// while the script itself fills in the name, so only a change by the user sets `$nameEdited` and
// stops the suggested names. Cancelling exits with 0 and prints nothing, while an error goes to
// standard error with exit code 1.
constexpr const char* window_script =
    R"PS1(# The Tarnbeck deployment-profile window. Reads the offered media and bundles from -DataPath and,
# when the user creates the profile, writes the selection as one line of compact JSON.
param([Parameter(Mandatory = $true)][string]$DataPath)

$ErrorActionPreference = 'Stop'
trap {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}

Add-Type -AssemblyName System.Windows.Forms
Add-Type -AssemblyName System.Drawing
[System.Windows.Forms.Application]::EnableVisualStyles()

$data = [System.IO.File]::ReadAllText($DataPath, [System.Text.Encoding]::UTF8) | ConvertFrom-Json
$media = @($data.media)
$bundles = @($data.bundles)

$accent = [System.Drawing.ColorTranslator]::FromHtml('#C96B08')
$labelColor = [System.Drawing.ColorTranslator]::FromHtml('#20242A')
$mutedColor = [System.Drawing.ColorTranslator]::FromHtml('#5E6875')
$warningBack = [System.Drawing.ColorTranslator]::FromHtml('#FFF1E8')
$bodyFont = New-Object System.Drawing.Font('Segoe UI', 10)
$labelFont = New-Object System.Drawing.Font('Segoe UI Semibold', 10)
$titleFont = New-Object System.Drawing.Font('Segoe UI Semibold', 18)
$guidedText = 'Guided mode keeps disk selection inside Windows Setup. The destructive mode is intended for known workshop devices only.'
$eraseText = 'WARNING: This mode erases every partition and all data on Disk 0.'

$form = New-Object System.Windows.Forms.Form
$form.SuspendLayout()
$form.AutoScaleDimensions = New-Object System.Drawing.SizeF(96, 96)
$form.AutoScaleMode = [System.Windows.Forms.AutoScaleMode]::Dpi
$form.Text = 'Tarnbeck - Create deployment profile'
$form.ClientSize = New-Object System.Drawing.Size(780, 750)
$form.MinimumSize = New-Object System.Drawing.Size(796, 789)
$form.MaximizeBox = $false
$form.StartPosition = [System.Windows.Forms.FormStartPosition]::CenterScreen
$form.BackColor = [System.Drawing.Color]::White
$form.Font = $bodyFont

$header = New-Object System.Windows.Forms.Panel
$header.Dock = [System.Windows.Forms.DockStyle]::Top
$header.Height = 82
$header.BackColor = $accent
$form.Controls.Add($header)

$title = New-Object System.Windows.Forms.Label
$title.Text = 'Create deployment profile'
$title.Font = $titleFont
$title.ForeColor = [System.Drawing.Color]::White
$title.AutoSize = $true
$title.Location = New-Object System.Drawing.Point(24, 10)
$header.Controls.Add($title)

$subtitle = New-Object System.Windows.Forms.Label
$subtitle.Text = 'Choose the Windows edition and how Tarnbeck should install it.'
$subtitle.Font = $bodyFont
$subtitle.ForeColor = [System.Drawing.Color]::White
$subtitle.AutoSize = $true
$subtitle.Location = New-Object System.Drawing.Point(26, 50)
$header.Controls.Add($subtitle)

function Add-FieldLabel {
    param([string]$Text, [int]$Left, [int]$Top, [int]$Width)
    $label = New-Object System.Windows.Forms.Label
    $label.Text = $Text
    $label.Font = $labelFont
    $label.ForeColor = $labelColor
    $label.SetBounds($Left, $Top, $Width, 24)
    $form.Controls.Add($label)
}

function New-DropDown {
    param([int]$Top)
    $box = New-Object System.Windows.Forms.ComboBox
    $box.DropDownStyle = [System.Windows.Forms.ComboBoxStyle]::DropDownList
    $box.DropDownHeight = 220
    $box.SetBounds(24, $Top, 732, 28)
    $form.Controls.Add($box)
    return $box
}

function New-TextField {
    param([int]$Left, [int]$Top, [int]$Width)
    $box = New-Object System.Windows.Forms.TextBox
    $box.BorderStyle = [System.Windows.Forms.BorderStyle]::FixedSingle
    $box.SetBounds($Left, $Top, $Width, 28)
    $form.Controls.Add($box)
    return $box
}

Add-FieldLabel 'Windows installer' 24 98 732
$mediaBox = New-DropDown 124
Add-FieldLabel 'Windows edition' 24 166 732
$editionBox = New-DropDown 192
Add-FieldLabel 'Installation mode' 24 234 732
$modeBox = New-DropDown 260
[void]$modeBox.Items.Add('Guided - choose the Windows disk manually')
[void]$modeBox.Items.Add('ERASE DISK 0 - fully unattended installation')
Add-FieldLabel 'Profile name' 24 302 732
$nameBox = New-TextField 24 328 732
Add-FieldLabel 'Halcrest job/reference (optional)' 24 370 350
$referenceBox = New-TextField 24 396 350
Add-FieldLabel 'Windows computer name (optional)' 406 370 350
$computerBox = New-TextField 406 396 350
$computerBox.CharacterCasing = [System.Windows.Forms.CharacterCasing]::Upper
$computerBox.MaxLength = 15
Add-FieldLabel 'Application bundle' 24 438 732
$bundleBox = New-DropDown 464
[void]$bundleBox.Items.Add('None')
foreach ($bundle in $bundles) { [void]$bundleBox.Items.Add([string]$bundle.name) }
$bundleBox.SelectedIndex = 0

$reportBox = New-Object System.Windows.Forms.CheckBox
$reportBox.Text = 'Return a hardware, Windows, activation and missing-driver report after installation'
$reportBox.Checked = $true
$reportBox.SetBounds(24, 506, 732, 28)
$form.Controls.Add($reportBox)

Add-FieldLabel 'Local administrator' 24 548 350
$userBox = New-TextField 24 574 350
$userBox.Text = 'RepairUser'
Add-FieldLabel 'Local account password (blank = generate)' 406 548 350
$passwordBox = New-TextField 406 574 350
$passwordBox.UseSystemPasswordChar = $true

$notice = New-Object System.Windows.Forms.Label
$notice.SetBounds(24, 618, 732, 42)
$notice.TextAlign = [System.Drawing.ContentAlignment]::MiddleLeft
$notice.Padding = New-Object System.Windows.Forms.Padding(10, 0, 10, 0)
$form.Controls.Add($notice)

$createButton = New-Object System.Windows.Forms.Button
$createButton.Text = 'Create profile'
$createButton.SetBounds(510, 687, 118, 39)
$createButton.BackColor = $accent
$createButton.ForeColor = [System.Drawing.Color]::White
$createButton.FlatStyle = [System.Windows.Forms.FlatStyle]::Flat
$form.Controls.Add($createButton)

$cancelButton = New-Object System.Windows.Forms.Button
$cancelButton.Text = 'Cancel'
$cancelButton.SetBounds(638, 687, 118, 39)
$cancelButton.DialogResult = [System.Windows.Forms.DialogResult]::Cancel
$form.Controls.Add($cancelButton)
$form.AcceptButton = $createButton
$form.CancelButton = $cancelButton

$script:editions = @()
$script:nameEdited = $false
$script:settingName = $false
$script:selection = $null

function Update-ProfileName {
    if ($script:nameEdited -or $editionBox.SelectedIndex -lt 0) { return }
    $suffix = 'Guided'
    if ($modeBox.SelectedIndex -eq 1) { $suffix = 'Clean Disk 0' }
    $script:settingName = $true
    $nameBox.Text = '{0} - {1}' -f [string]$script:editions[$editionBox.SelectedIndex].name, $suffix
    $script:settingName = $false
}

function Update-Editions {
    $editionBox.Items.Clear()
    $script:editions = @()
    if ($mediaBox.SelectedIndex -ge 0) { $script:editions = @($media[$mediaBox.SelectedIndex].editions) }
    foreach ($edition in $script:editions) { [void]$editionBox.Items.Add([string]$edition.name) }
    if ($editionBox.Items.Count -gt 0) { $editionBox.SelectedIndex = 0 }
    Update-ProfileName
}

function Update-Mode {
    $erase = $modeBox.SelectedIndex -eq 1
    $userBox.Enabled = $erase
    $passwordBox.Enabled = $erase
    if ($erase) {
        $notice.Text = $eraseText
        $notice.Font = $labelFont
        $notice.ForeColor = $accent
        $notice.BackColor = $warningBack
    } else {
        $notice.Text = $guidedText
        $notice.Font = $bodyFont
        $notice.ForeColor = $mutedColor
        $notice.BackColor = [System.Drawing.Color]::White
    }
    Update-ProfileName
}

function Show-Warning {
    param([string]$Text)
    [void][System.Windows.Forms.MessageBox]::Show($form, $Text, 'Tarnbeck', [System.Windows.Forms.MessageBoxButtons]::OK, [System.Windows.Forms.MessageBoxIcon]::Warning)
}

$nameBox.Add_TextChanged({ if (-not $script:settingName) { $script:nameEdited = $true } })
$mediaBox.Add_SelectedIndexChanged({ Update-Editions })
$editionBox.Add_SelectedIndexChanged({ Update-ProfileName })
$modeBox.Add_SelectedIndexChanged({ Update-Mode })

$createButton.Add_Click({
    if ($mediaBox.SelectedIndex -lt 0 -or $editionBox.SelectedIndex -lt 0) {
        Show-Warning 'Choose a Windows installer and edition.'
        return
    }
    $name = $nameBox.Text.Trim()
    if ($name -eq '') {
        Show-Warning 'Enter a profile name.'
        [void]$nameBox.Focus()
        return
    }
    $computerName = $computerBox.Text.Trim().ToUpperInvariant()
    if ($computerName -ne '' -and $computerName -cnotmatch '^[A-Z0-9]([A-Z0-9-]{0,13}[A-Z0-9])?$') {
        Show-Warning 'The computer name must contain 1-15 letters, numbers or hyphens and cannot end with a hyphen.'
        [void]$computerBox.Focus()
        return
    }
    $erase = $modeBox.SelectedIndex -eq 1
    if ($erase) {
        $answer = [System.Windows.Forms.MessageBox]::Show($form, "This profile will ERASE every partition and all data on Disk 0.`r`n`r`nCreate this destructive profile?", 'Confirm ERASE DISK 0', [System.Windows.Forms.MessageBoxButtons]::YesNo, [System.Windows.Forms.MessageBoxIcon]::Warning, [System.Windows.Forms.MessageBoxDefaultButton]::Button2)
        if ($answer -ne [System.Windows.Forms.DialogResult]::Yes) { return }
    }
    $edition = $script:editions[$editionBox.SelectedIndex]
    $bundleId = ''
    if ($bundleBox.SelectedIndex -gt 0) { $bundleId = [string]$bundles[$bundleBox.SelectedIndex - 1].id }
    $mode = 'guided'
    $username = ''
    $password = ''
    if ($erase) {
        $mode = 'clean_disk0'
        $username = $userBox.Text.Trim()
        $password = $passwordBox.Text
    }
    $script:selection = [ordered]@{
        media_id = [string]$media[$mediaBox.SelectedIndex].id
        edition_index = [int]$edition.index
        edition_name = [string]$edition.name
        mode = $mode
        name = $name
        job_reference = $referenceBox.Text.Trim()
        computer_name = $computerName
        app_bundle_id = $bundleId
        collect_report = $reportBox.Checked
        username = $username
        password = $password
    }
    $form.DialogResult = [System.Windows.Forms.DialogResult]::OK
    $form.Close()
})

foreach ($item in $media) { [void]$mediaBox.Items.Add([string]$item.name) }
$modeBox.SelectedIndex = 0
if ($mediaBox.Items.Count -gt 0) { $mediaBox.SelectedIndex = 0 }
Update-Mode
$form.ResumeLayout($true)

if ($form.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK -and $null -ne $script:selection) {
    $json = ConvertTo-Json -InputObject $script:selection -Compress
    # The line stays ASCII whatever code page the console uses.
    $json = [regex]::Replace($json, '[^\x00-\x7F]', { param($match) '\u{0:x4}' -f [int][char]$match.Value })
    [Console]::Out.WriteLine($json)
}
exit 0
)PS1";

// Both files are removed when the window has closed, whatever happened.
struct WindowFiles {
  fs::path data;
  fs::path script;
  // The error_code overloads keep a failed removal from throwing. An exception leaving this
  // destructor would end the process, and the destructor also runs while another exception is on
  // its way out. A file that was never written is no error for fs::remove.
  ~WindowFiles() {
    std::error_code ignored;
    fs::remove(data, ignored);
    fs::remove(script, ignored);
  }
};

// Builds the script's input. The order of `offered` becomes the order of the rows in the window,
// and each ID travels with its name so that the script can send back the ID instead of the text
// shown.
JsonObject choices_data(const Settings& settings, const std::vector<BootImage>& offered) {
  // Starting from array() makes an empty list `[]`. A default JSON value would be written as null,
  // which PowerShell's `@(...)` turns into a list with one null entry, and the window would show a
  // blank row.
  JsonObject media = JsonObject::array();
  for (const auto& image : offered) {
    JsonObject editions = JsonObject::array();
    // The JSON library turns a list of key and value pairs into an object, so an edition becomes
    // `{"index": 6, "name": "..."}`.
    for (const auto& edition : image.editions) editions.push_back({{"index", edition.index}, {"name", edition.name}});
    media.push_back({{"id", image.media_id}, {"name", image.name}, {"editions", editions}});
  }
  JsonObject bundles = JsonObject::array();
  for (const auto& bundle : scan_app_bundles(settings))
    bundles.push_back({{"id", bundle.bundle_id}, {"name", bundle.name}});
  return {{"media", media}, {"bundles", bundles}};
}

// Picks the last line that is not blank, so anything printed before the answer is ignored. Returns
// an empty string if there is no such line, which the caller takes as a cancelled window.
std::string last_line(const std::string& output) {
  std::string last;
  std::size_t start = 0;
  // The `<=` gives empty output one harmless pass. For "a\nb\n" the passes start at 0, 2 and 4;
  // the last one sees only an empty line, which does not replace "b".
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    // A final line without a line break still counts: it runs to the end of the output, and the
    // step below then moves `start` past the size and ends the loop.
    if (end == std::string::npos) end = output.size();
    std::string line = trim(output.substr(start, end - start));
    if (!line.empty()) last = line;
    start = end + 1;
  }
  return last;
}

// A missing key and an explicit null both give the fallback; other values go through json_text.
std::string member_text(const JsonObject& selection, const char* key, const std::string& fallback = "") {
  auto found = selection.find(key);
  return found == selection.end() || found->is_null() ? fallback : json_text(*found);
}

// Turns the window's answer into a request. The edition name is copied from the catalog entry, not
// from the `edition_name` the script sent. The mode, profile name, computer name and bundle ID are
// not checked here; write_profile validates them before it creates anything.
ProfileRequest looked_up(const Settings& settings, const JsonObject& selection) {
  const std::string media_id = member_text(selection, "media_id");
  std::optional<BootImage> media;
  // Applies the enabled and media type conditions of offered_media again, so an installer disabled
  // or removed while the window was open ends in the error below. The match is moved into `media`,
  // which outlives the loop.
  for (auto& image : scan_images(settings))
    if (image.enabled && image.image_type == ImageType::windows_media && image.media_id == media_id) {
      media = std::move(image);
      break;
    }
  if (!media) throw std::runtime_error("The selected Windows installer is no longer available");
  // A missing index becomes a null JSON value. The integer test below then fails for each edition,
  // so a missing index or one sent as text such as "6" gives the same error as an unknown number.
  const JsonObject index_value = selection.value("edition_index", JsonObject());
  // Points into `media->editions`, so `media` must stay unchanged until the request has been
  // filled in.
  const WindowsEdition* edition = nullptr;
  for (const auto& candidate : media->editions)
    if (index_value.is_number_integer() && candidate.index == index_value.get<long long>()) edition = &candidate;
  if (!edition) throw std::runtime_error("The selected Windows edition is no longer available");

  ProfileRequest request;
  request.media_id = media->media_id;
  request.edition_index = edition->index;
  request.edition_name = edition->name;
  request.mode = trim(member_text(selection, "mode", "guided"));
  request.name = trim(member_text(selection, "name"));
  request.job_reference = trim(member_text(selection, "job_reference"));
  request.app_bundle_id = trim(member_text(selection, "app_bundle_id"));
  request.username = trim(member_text(selection, "username"));
  std::string computer_name = trim(member_text(selection, "computer_name"));
  // Only ASCII letters are raised, because valid_computer_name accepts capitals, digits and
  // hyphens alone: "ws-07" becomes "WS-07", while an accented letter stays as it is and is refused
  // later.
  for (char& c : computer_name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  request.computer_name = computer_name;
  auto report = selection.find("collect_report");
  // Reporting is on unless the answer says otherwise: a missing key counts as yes.
  request.collect_report = report == selection.end() || json_truthy(*report);
  // The password is the one typed text that is not trimmed here, as in the script, so spaces at
  // its ends stay part of it.
  request.password = member_text(selection, "password");
  return request;
}

}  // namespace

std::vector<BootImage> offered_media(const Settings& settings) {
  std::vector<BootImage> offered;
  // The script refuses to create a profile without an edition, so an installer with an empty
  // edition list would be a dead end in the window. One without a media ID could not be found
  // again from the answer.
  for (auto& image : scan_images(settings))
    if (image.enabled && image.image_type == ImageType::windows_media && !image.media_id.empty() &&
        !image.editions.empty())
      offered.push_back(std::move(image));
  return offered;
}

// The string is built from the literal on the first call and lives until the program ends, so
// callers may keep the reference.
const std::string& profile_window_script() {
  static const std::string script = window_script;
  return script;
}

// Blocks on the dialog's process and then reads the outcome in a fixed order: the exit code first,
// then whether there is a line at all, then whether that line is a JSON object. An empty line may
// be taken as cancelling only because errors have been sorted out by then.
std::optional<ProfileRequest> run_profile_window(const Settings& settings, platform::Host& host,
                                                 const std::vector<BootImage>& offered) {
  // Eight random bytes give the two files a shared name part of their own, so two windows open at
  // the same time do not overwrite or delete each other's files.
  auto token_bytes = platform::secure_random_bytes(8);
  const std::string token = platform::lower_hex(token_bytes.data(), token_bytes.size());
  fs::path logs = app_dir() / "logs";
  fs::create_directories(logs);
  // Created before the first write, so a failure in either write or in the run still removes what
  // is on disk. It must also outlive the run, because the script opens the data file only after
  // PowerShell has started.
  WindowFiles files{logs / ("profile-wizard-" + token + ".json"), logs / ("profile-wizard-" + token + ".ps1")};
  // The `false` leaves non-ASCII characters as UTF-8 instead of escaping them; the script reads
  // the file explicitly as UTF-8, so the two must change together.
  write_file(files.data, choices_data(settings, offered).dump(2, ' ', false));
  // The three bytes in front are the UTF-8 byte order mark. Without it Windows PowerShell reads a
  // script in the system's ANSI code page and would garble any non-ASCII text in it.
  write_file(files.script, "\xEF\xBB\xBF" + profile_window_script());

  platform::ProcessRequest request;
  // `-NoProfile` keeps the user's profile scripts from running and printing into the output,
  // `-STA` gives Windows Forms the single-threaded apartment it needs, and `-ExecutionPolicy
  // Bypass` lets the unsigned file run. `-File` must come after the other switches, because
  // PowerShell passes everything behind the path to the script.
  request.arguments = {"powershell.exe",        "-NoProfile", "-STA",
                       "-ExecutionPolicy",      "Bypass",     "-File",
                       path_text(files.script), "-DataPath",  path_text(files.data)};
  // The dialog is the only window: no console flashes up behind it. Its answer is the last line
  // of standard output; what it reports on standard error never mixes into that line.
  request.no_window = true;
  request.separate_error_output = true;
  platform::ProcessResult result = host.run(request);

  // The script's trap writes the exception message to standard error and exits with 1, so that
  // text becomes the error shown. The general message covers a failure that left no text.
  if (result.exit_code != 0) {
    std::string error = trim(result.error_output);
    throw std::runtime_error(error.empty() ? "The deployment-profile window could not be opened" : error);
  }
  std::string line = last_line(result.output);
  // Cancel and the window's close button both end with exit code 0 and no output.
  if (line.empty()) return std::nullopt;
  JsonObject selection;
  try {
    selection = JsonObject::parse(line);
  } catch (const nlohmann::json::exception&) {
    throw std::runtime_error("Tarnbeck received an invalid response from the deployment-profile window");
  }
  // Valid JSON such as `[]` or `5` parses without error, but the keyed `value` call in looked_up
  // would throw on it, so anything but an object stops here.
  if (!selection.is_object()) throw std::runtime_error("Tarnbeck received an invalid deployment-profile selection");
  return looked_up(settings, selection);
}

}  // namespace tarnbeck
