// Every .ps1 of the tree must parse under a PowerShell grammar, and each tool script must keep
// the contract its callers rely on. No PowerShell runs here, so this is what guards the scripts.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename, dirname, join, relative } from 'node:path';
import { before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  contractFaults, findScripts, formatFault, loadParser, syntaxFaults, templatePattern,
} from './powershell_check.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const toolsFolder = join(repo, 'tools');

const mandatory = (name) => ({ name, type: 'string', mandatory: true });
const imagePathOnly = [mandatory('ImagePath')];

// What the engine and the desktop launcher expect of each script in tools/.
const contracts = {
  'Configure-WindowsShare.ps1': {
    parameters: [
      mandatory('ShareRoot'), mandatory('ShareName'), mandatory('Username'),
      { name: 'Password', type: 'string', mandatory: false },
    ],
    administrator: true,
    secrets: ['Password', 'securePassword', 'env:TARNBECK_SMB_PASSWORD'],
    stopsAtFirstError: true,
    texts: [
      'Configure-WindowsShare.ps1 must be run as Administrator.',
      'Tarnbeck read-only Windows installation account',
      'Tarnbeck read-only Windows installation media',
      'Tarnbeck SMB (Private network)',
      'S-1-5-32-545',
      'S-1-5-32-544',
      '{account}:(OI)(CI)(RX)',
      'Could not grant read permissions to {account}.',
      'No Private network profile was detected. Windows Setup cannot reach the share until the workshop network is set to Private.',
      '.share-ready.json',
      'Read-only',
      'Windows media share is ready: \\\\{computer}\\{share}',
      'Read-only deployment account: {account}',
    ],
  },
  'Mount-WindowsIso.ps1': {
    parameters: imagePathOnly,
    administrator: false,
    stopsAtFirstError: true,
    texts: ['EXISTING', 'MOUNTED', 'The ISO was mounted, but Windows did not assign it a drive letter.', '{letter}:\\'],
  },
  'Dismount-WindowsIso.ps1': {
    parameters: imagePathOnly,
    administrator: false,
    stopsAtFirstError: false,
    texts: [],
  },
  'Get-WindowsEditions.ps1': {
    parameters: imagePathOnly,
    administrator: false,
    stopsAtFirstError: true,
    texts: ['x86', 'ARM', 'x64', 'ARM64'],
  },
  'Copy-WimBootManager.ps1': {
    parameters: [
      mandatory('ImagePath'), { name: 'Index', type: 'int', mandatory: true }, mandatory('Destination'),
      mandatory('MountPath'),
    ],
    administrator: false,
    stopsAtFirstError: true,
    texts: [
      'Windows\\Boot\\EFI\\bootmgfw.efi', 'bootmgfw.efi',
      'Windows\\Boot\\EFI_EX\\bootmgfw_EX.efi', 'bootmgfw_EX.efi',
    ],
  },
  'Inject-Drivers.ps1': {
    parameters: [
      mandatory('BootWim'), mandatory('DriverPath'), mandatory('MountRoot'),
      { name: 'InstallWim', type: 'string', mandatory: false },
      { name: 'InjectInstall', type: 'switch', mandatory: false },
    ],
    administrator: true,
    stopsAtFirstError: true,
    texts: [
      'Inject-Drivers.ps1 must be run as Administrator.',
      '{wim}.tarnbeck-backup',
      'Creating one-time backup: {backup}',
      '/WimFile:{wim}',
      'Could not read WIM indexes from {file}.',
      'No image indexes were found in {file}.',
      'boot-wim',
      'install-wim',
      'Injecting drivers into {label} index {index}...',
      'DISM ',
      'DISM failed with exit code {code}.',
      'Driver injection completed successfully.',
    ],
  },
  'Install-FirewallRules.ps1': {
    parameters: [],
    administrator: false,
    stopsAtFirstError: true,
    texts: [
      'Tarnbeck HTTP', 'Tarnbeck TFTP', 'Tarnbeck ProxyDHCP', 'Tarnbeck BINL',
      'Windows Firewall rules installed for the Private network profile.',
    ],
  },
};

let parser;
before(async () => {
  parser = await loadParser();
});

describe('the checker', () => {
  const faulty = [
    { what: 'an unclosed block', source: 'if ($a) {\n    Write-Host "x"\n', line: 2 },
    { what: 'an unclosed array', source: '$list = @(1, 2\nWrite-Host $list\n', line: 1 },
    { what: 'an unterminated string', source: 'Write-Host "ready\n', line: 1 },
    { what: 'a broken param block', source: 'param([string]$A,, [switch]$B)\n', line: 1 },
    { what: 'a stray closing brace', source: 'Write-Host 1\n}\n', line: 2 },
    { what: 'a PowerShell 7 pipeline chain', source: 'Get-Item -LiteralPath x && Write-Host y\n', line: 1 },
  ];
  for (const { what, source, line } of faulty) {
    test(`reports ${what}`, () => {
      const faults = syntaxFaults(parser.parse(source));
      assert.ok(faults.length > 0, 'no fault reported');
      assert.equal(faults[0].line, line, faults.map((f) => formatFault('snippet.ps1', f)).join('\n'));
    });
  }

  test('passes sound 5.1 syntax', () => {
    const source = [
      '[CmdletBinding()]',
      'param([Parameter(Mandatory)][string]$Path, [switch]$Force)',
      "trap { [Console]::Error.WriteLine($_.Exception.Message); exit 1 }",
      'try { $x = @{ a = 1 }; "${Path}:(RX)" } catch { throw } finally { }',
      "foreach ($line in & dism.exe /English) { if ($line -cmatch '^Index') { [int]$Matches[1] } }",
    ].join('\n');
    assert.deepEqual(syntaxFaults(parser.parse(source)), []);
  });

  test('gives file, line and column', () => {
    const [fault] = syntaxFaults(parser.parse('Write-Host 1\n    }\n'));
    assert.match(formatFault('tools/X.ps1', fault), /^tools\/X\.ps1:2:5: /);
  });

  const contract = {
    parameters: [mandatory('ImagePath'), { name: 'Force', type: 'switch', mandatory: false }],
    administrator: false,
    stopsAtFirstError: true,
    texts: ['Done.', 'Mounted {file} at {root}'],
    secrets: ['Token'],
  };
  const sound = [
    'param([Parameter(Mandatory = $true)][string]$ImagePath, [switch]$Force)',
    "$ErrorActionPreference = 'Stop'",
    '$file = Resolve-Path -LiteralPath $ImagePath',
    'Write-Host "Mounted $file at $($volume.Root)"',
    '$secure = ConvertTo-SecureString -String $Token -AsPlainText -Force',
    "Write-Host 'Done.'",
  ];
  const breaches = [
    { what: 'a renamed parameter', from: '$ImagePath,', to: '$IsoPath,', fault: /parameters are/ },
    { what: 'a switch declared as text', from: '[switch]$Force', to: '[string]$Force', fault: /parameters are/ },
    { what: 'a lost Mandatory', from: '[Parameter(Mandatory = $true)]', to: '', fault: /parameters are/ },
    { what: 'a changed text', from: "'Done.'", to: "'Done'", fault: /no string "Done\."/ },
    { what: 'a changed template', from: ' at $(', to: ' on $(', fault: /no string "Mounted/ },
    { what: 'no stop at errors', from: "'Stop'", to: "'Continue'", fault: /ErrorActionPreference/ },
    { what: 'an unexpected Administrators check', from: "'Done.'", to: "'Done.'; throw 'X.ps1 must be run as Administrator.'", fault: /Administrators/ },
    { what: 'a wildcard path', from: '-LiteralPath', to: '-Path', fault: /line 3: Resolve-Path without -LiteralPath/ },
    { what: 'a secret in a message', from: "'Done.'", to: '"Done with ${Token}."', fault: /line 6: a string shows a secret/ },
    { what: 'a secret printed', from: "Write-Host 'Done.'", to: "Write-Output $token; 'Done.'", fault: /line 6: Write-Output is given a secret/ },
  ];
  test('finds no breach in a script that keeps its contract', () => {
    assert.deepEqual(contractFaults(parser.parse(sound.join('\n')), contract), []);
  });
  for (const { what, from, to, fault } of breaches) {
    test(`finds ${what}`, () => {
      const source = sound.join('\n').replace(from, to);
      assert.notEqual(source, sound.join('\n'));
      const faults = contractFaults(parser.parse(source), contract);
      assert.ok(faults.some((f) => fault.test(f)), `expected ${fault}, got ${JSON.stringify(faults)}`);
    });
  }

  test('matches placeholders only where the text has them', () => {
    const pattern = templatePattern('Injecting drivers into {label} index {index}...');
    assert.ok(pattern.test('Injecting drivers into $Label index $index...'));
    assert.ok(pattern.test('Injecting drivers into ${Label} index $($image.Index)...'));
    assert.ok(!pattern.test('Injecting drivers into $Label index $index.'));
    assert.ok(!pattern.test('Injecting drivers into boot-wim index $index...'));
  });
});

describe('the scripts of the tree', () => {
  const scripts = findScripts(repo);

  test('tools/ holds exactly the scripts that have a contract', () => {
    const tools = scripts.filter((path) => dirname(path) === toolsFolder).map((path) => basename(path));
    assert.deepEqual(tools.sort(), Object.keys(contracts).sort());
  });

  for (const path of scripts) {
    const name = relative(repo, path);
    const bytes = readFileSync(path);

    test(`${name} parses`, () => {
      const faults = syntaxFaults(parser.parse(bytes.toString('utf8')));
      assert.deepEqual(faults.map((fault) => formatFault(name, fault)), []);
    });

    // Windows PowerShell 5.1 reads a script without a byte order mark in the ANSI code page.
    test(`${name} is ASCII or carries a UTF-8 byte order mark`, () => {
      const bom = bytes.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf]));
      const offset = bytes.findIndex((byte) => byte > 0x7f);
      assert.ok(bom || offset < 0, `${name}: non-ASCII byte at offset ${offset}`);
    });

    const contract = dirname(path) === toolsFolder && contracts[basename(path)];
    if (contract) {
      test(`${name} keeps its contract`, () => {
        assert.deepEqual(contractFaults(parser.parse(bytes.toString('utf8')), contract), []);
      });
    }
  }
});
