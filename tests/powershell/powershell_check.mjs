// Syntax and contract checks for PowerShell scripts, on the tree-sitter PowerShell grammar.
// The grammar's .wasm build runs in web-tree-sitter, so nothing native is compiled.
import { readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { setFlagsFromString } from 'node:v8';

const require = createRequire(import.meta.url);

export async function loadParser() {
  let treeSitter;
  let grammar;
  try {
    treeSitter = await import('web-tree-sitter');
    grammar = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
  } catch (error) {
    throw new Error(`the PowerShell grammar is not installed (run scripts/install-deps.sh): ${error.message}`);
  }
  // Optimising the large grammar module costs seconds of CPU; the baseline compiler parses a
  // few scripts just as well.
  setFlagsFromString('--liftoff-only');
  await treeSitter.Parser.init();
  const parser = new treeSitter.Parser();
  parser.setLanguage(await treeSitter.Language.load(grammar));
  return parser;
}

// Every node of the tree, depth first. Bounded by the size of the tree.
function* nodes(root) {
  const pending = [root];
  while (pending.length > 0) {
    const node = pending.pop();
    yield node;
    for (let i = node.childCount - 1; i >= 0; i--) pending.push(node.child(i));
  }
}

function at(node, message) {
  return { line: node.startPosition.row + 1, column: node.startPosition.column + 1, message };
}

// Parse errors, tokens the parser had to invent, and syntax that Windows PowerShell 5.1 lacks.
export function syntaxFaults(tree) {
  const faults = [];
  for (const node of nodes(tree.rootNode)) {
    if (node.isError) faults.push(at(node, `syntax error near ${JSON.stringify(node.text.slice(0, 40))}`));
    else if (node.isMissing) faults.push(at(node, `missing ${JSON.stringify(node.type)}`));
    else if (node.type === 'pipeline_chain_tail') {
      faults.push(at(node, `"${node.text}" needs PowerShell 7; Windows PowerShell 5.1 has no pipeline chains`));
    }
  }
  return faults.sort((a, b) => a.line - b.line || a.column - b.column);
}

export function formatFault(file, fault) {
  return `${file}:${fault.line}:${fault.column}: ${fault.message}`;
}

// The script's own param() block: name, lower-case type and whether it is mandatory.
export function declaredParameters(tree) {
  const block = tree.rootNode.namedChildren.find((node) => node.type === 'param_block');
  const list = block?.namedChildren.find((node) => node.type === 'parameter_list');
  if (!list) return [];
  return list.namedChildren
    .filter((node) => node.type === 'script_parameter')
    .map((parameter) => {
      const attributes = parameter.namedChildren.find((node) => node.type === 'attribute_list')?.namedChildren ?? [];
      const typeLiteral = attributes.map((a) => a.namedChildren.find((n) => n.type === 'type_literal')).find(Boolean);
      const variable = parameter.namedChildren.find((node) => node.type === 'variable');
      return {
        name: variable.text.replace(/^\$/, ''),
        type: typeLiteral ? typeLiteral.text.slice(1, -1).toLowerCase() : 'object',
        mandatory: attributes.some(isMandatoryAttribute),
      };
    });
}

function isMandatoryAttribute(attribute) {
  const name = attribute.namedChildren.find((node) => node.type === 'attribute_name');
  if (!name || name.text.toLowerCase() !== 'parameter') return false;
  const args = attribute.namedChildren.find((node) => node.type === 'attribute_arguments')?.namedChildren ?? [];
  return args.some((arg) => {
    const [key, value] = arg.namedChildren;
    if (key?.type !== 'simple_name' || key.text.toLowerCase() !== 'mandatory') return false;
    return value === undefined || value.text.toLowerCase() === '$true';
  });
}

// The text inside each string literal, quotes removed ('' in a single-quoted string is one quote).
export function stringLiterals(tree) {
  const texts = [];
  for (const node of nodes(tree.rootNode)) {
    if (node.type === 'verbatim_string_characters') texts.push(node.text.slice(1, -1).replaceAll("''", "'"));
    else if (node.type === 'expandable_string_literal') texts.push(node.text.slice(1, -1));
  }
  return texts;
}

// Commands that take a path and must be given it with -LiteralPath, so brackets in folder
// names are never read as wildcards.
const pathCommands = new Set([
  'copy-item', 'get-childitem', 'get-content', 'get-item', 'move-item', 'remove-item', 'resolve-path',
  'set-content', 'set-location', 'test-path',
]);

export function wildcardPathUses(tree) {
  const faults = [];
  for (const node of nodes(tree.rootNode)) {
    if (node.type !== 'command') continue;
    const name = node.namedChildren.find((child) => child.type === 'command_name');
    if (!name || !pathCommands.has(name.text.toLowerCase())) continue;
    const elements = node.namedChildren.find((child) => child.type === 'command_elements');
    const literal = elements?.namedChildren.some(
      (child) => child.type === 'command_parameter' && child.text.toLowerCase() === '-literalpath');
    if (!literal) faults.push(at(node, `${name.text} without -LiteralPath`));
  }
  return faults;
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// A text with {name} placeholders matches a string whose placeholders are variables or
// subexpressions: "Injecting drivers into $Label index $index...".
export function templatePattern(template) {
  const parts = template.split(/\{[^}]+\}/).map(escapeRegExp);
  return new RegExp(`^${parts.join('(?:\\$\\([^)]*\\)|\\$\\{[^}]+\\}|\\$[A-Za-z_][A-Za-z0-9_:]*)')}$`);
}

// Every .ps1 file below root, skipping Git data, build trees and installed npm packages.
export function findScripts(root) {
  const skipped = new Set(['.git', 'build', 'node_modules']);
  const scripts = [];
  const pending = [root];
  while (pending.length > 0) {
    const folder = pending.pop();
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory() && !skipped.has(entry.name)) pending.push(path);
      else if (entry.isFile() && entry.name.toLowerCase().endsWith('.ps1')) scripts.push(path);
    }
  }
  return scripts.sort();
}

// Differences between a script and its contract: parameters (names in order, types, mandatory),
// the texts it must hold, the Administrators check, stopping at the first error, literal paths
// and secrets that must never be shown. A text with {name} placeholders is matched as a template.
export function contractFaults(tree, contract) {
  const faults = [];
  const declared = declaredParameters(tree);
  const describe = (p) => `${p.mandatory ? 'mandatory ' : ''}[${p.type}]$${p.name}`;
  const want = contract.parameters.map(describe).join(', ') || 'none';
  const have = declared.map(describe).join(', ') || 'none';
  if (want !== have) faults.push(`parameters are ${have}; expected ${want}`);

  const literals = stringLiterals(tree);
  for (const text of contract.texts) {
    const found = /\{[^}]+\}/.test(text)
      ? literals.some((literal) => templatePattern(text).test(literal))
      : literals.includes(text);
    if (!found) faults.push(`no string ${JSON.stringify(text)}`);
  }
  const checksAdministrator = literals.some((literal) => literal.endsWith(' must be run as Administrator.'));
  if (checksAdministrator !== contract.administrator) {
    faults.push(contract.administrator ? 'no Administrators check' : 'checks for Administrators, which its callers do not expect');
  }
  const stops = /^\$ErrorActionPreference = 'Stop'$/m.test(tree.rootNode.text);
  if (stops !== contract.stopsAtFirstError) {
    faults.push(contract.stopsAtFirstError ? "does not set $ErrorActionPreference = 'Stop'" : 'stops at errors it must ignore');
  }
  for (const fault of [...wildcardPathUses(tree), ...secretLeaks(tree, contract.secrets ?? [])]) {
    faults.push(`line ${fault.line}: ${fault.message}`);
  }
  return faults;
}

const outputCommands = new Set([
  'add-content', 'out-file', 'out-host', 'set-content', 'write-debug', 'write-error', 'write-host',
  'write-information', 'write-output', 'write-verbose', 'write-warning',
]);

// A secret variable must never reach the console, a log or a file: no string interpolates it
// and no output command is given it.
export function secretLeaks(tree, variables) {
  const patterns = variables.map((name) => new RegExp(`\\$\\{?${escapeRegExp(name)}\\b`, 'i'));
  const mentions = (node) => patterns.some((pattern) => pattern.test(node.text));
  const faults = [];
  for (const node of nodes(tree.rootNode)) {
    if (node.type === 'expandable_string_literal' || node.type === 'expandable_here_string_literal') {
      if (mentions(node)) faults.push(at(node, `a string shows a secret: ${node.text}`));
    } else if (node.type === 'command') {
      const name = node.namedChildren.find((child) => child.type === 'command_name');
      const elements = node.namedChildren.find((child) => child.type === 'command_elements');
      if (name && elements && outputCommands.has(name.text.toLowerCase()) && mentions(elements)) {
        faults.push(at(node, `${name.text} is given a secret`));
      }
    }
  }
  return faults;
}
