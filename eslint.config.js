// Lints the page script and its tests. The page takes untrusted text (prompts, titles, paths,
// server and error messages) only through textContent and attributes: the HTML-string sinks are banned.
'use strict';

const sinkMessage = 'Untrusted text goes in through textContent or setAttribute, never as HTML.';
const htmlSinks = {
  'no-restricted-properties': ['error',
    { property: 'innerHTML', message: sinkMessage },
    { property: 'outerHTML', message: sinkMessage },
    { property: 'insertAdjacentHTML', message: sinkMessage },
    { property: 'createContextualFragment', message: sinkMessage },
    { object: 'document', property: 'write', message: sinkMessage },
    { object: 'document', property: 'writeln', message: sinkMessage }],
  'no-restricted-syntax': ['error',
    { selector: "MemberExpression[property.name=/^(innerHTML|outerHTML|insertAdjacentHTML|writeln?)$/]", message: sinkMessage },
    { selector: "MemberExpression[property.value=/^(innerHTML|outerHTML|insertAdjacentHTML)$/]", message: sinkMessage },
    { selector: "CallExpression[callee.property.name='setAttribute'][arguments.0.value=/^(style|on.*|srcdoc)$/i]",
      message: 'No inline styles or handlers: the policy drops them; use CSSOM and addEventListener.' },
    { selector: "NewExpression[callee.name='DOMParser']", message: sinkMessage },
    { selector: "CallExpression[callee.name=/^(eval|Function)$/]", message: 'No code from strings.' },
    { selector: "NewExpression[callee.name='Function']", message: 'No code from strings.' }],
  'no-eval': 'error',
  'no-implied-eval': 'error',
  'no-script-url': 'error',
};

const browserGlobals = Object.fromEntries(['window', 'document', 'navigator', 'HTMLElement', 'HTMLInputElement',
  'HTMLButtonElement', 'HTMLDialogElement', 'HTMLSelectElement', 'HTMLTextAreaElement', 'Element', 'Node',
  'Intl', 'URLSearchParams', 'KeyboardEvent', 'EventTarget', 'SVGSVGElement', 'console']
  .map((name) => [name, 'readonly']));
const nodeGlobals = Object.fromEntries(['require', 'module', 'process', '__dirname', 'console', 'Buffer',
  'setTimeout', 'clearTimeout', 'URL', 'window', 'document', 'structuredClone', 'getComputedStyle', 'queueMicrotask',
  'Event', 'MouseEvent', 'KeyboardEvent']
  .map((name) => [name, 'readonly']));

module.exports = [
  {
    files: ['ui/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: browserGlobals },
    rules: {
      ...htmlSinks,
      'no-undef': 'error',
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'no-var': 'error',
      'prefer-const': 'error',
      eqeqeq: ['error', 'always', { null: 'ignore' }],
    },
  },
  {
    files: ['tests/page/**/*.js', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: nodeGlobals },
    rules: {
      ...htmlSinks,
      // The tests feed the page javascript: text on purpose, to see it shown as text.
      'no-script-url': 'off',
      'no-undef': 'error',
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
];
