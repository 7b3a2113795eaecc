// Tries what the page's security policy admits and refuses, and posts the findings to the test's harness
// server on 127.0.0.1, whose port the page learns as the runtime's port through runtime_connection.
import { invoke } from './quorval-ipc.js';

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI });
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with what `start(done)` passes to done(), or with `fallback` after `ms`.
function settle(start, fallback, ms = 3000) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(fallback), ms);
    start((value) => {
      clearTimeout(timer);
      resolve(value);
    });
  });
}

// A violation of `directive` (or its -elem variant) for `blocked`, waiting a little for it to be reported.
async function violation(directive, blocked) {
  for (let i = 0; i < 40; ++i) {
    const found = violations.find((v) => v.directive.startsWith(directive) && v.blocked.startsWith(blocked));
    if (found) return found.directive;
    await sleep(50);
  }
  return 'none';
}

async function harnessPort() {
  let last = 'no attempt';
  for (let attempt = 0; attempt < 120; ++attempt) {
    try {
      const connection = await invoke('runtime_connection');
      return connection.port;
    } catch (error) {
      last = error.message;
      await sleep(250);
    }
  }
  throw new Error(`runtime_connection: ${last}`);
}

function addScript(attributes, text) {
  return settle((done) => {
    const script = document.createElement('script');
    for (const [name, value] of Object.entries(attributes)) script.setAttribute(name, value);
    script.onload = () => done('loaded');
    script.onerror = () => done('error');
    if (text !== undefined) script.textContent = text;
    document.head.appendChild(script);
    // An inline script fires neither event: it has run (or not) once appended.
    if (text !== undefined) done('appended');
  }, 'no event');
}

async function probe(port) {
  const findings = {};
  const styled = getComputedStyle(document.getElementById('styled'));

  findings.inline_script = document.documentElement.dataset.inlineScript || 'did not run';
  findings.module_script = 'ran';
  findings.style_attribute = styled.width;
  findings.style_element = styled.height;

  await addScript({}, 'window.injectedScriptRan = true;');
  findings.injected_inline_script = window.injectedScriptRan ? 'ran' : 'blocked';
  findings.injected_inline_violation = await violation('script-src', 'inline');

  const dataScript = await addScript({ src: 'data:text/javascript,window.dataScriptRan=true;' });
  findings.data_script = window.dataScriptRan ? 'ran' : `blocked (${dataScript})`;
  findings.data_script_violation = await violation('script-src', 'data');

  findings.data_image = await settle((done) => {
    const image = new Image();
    image.onload = () => done(`shown ${image.naturalWidth}x${image.naturalHeight}`);
    image.onerror = () => done('error');
    image.src = 'data:image/svg+xml,' + encodeURIComponent(
      '<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5" fill="#0a0"/></svg>');
  }, 'no event');

  try {
    const response = await fetch(`http://127.0.0.1:${port}/connect`, { method: 'POST', body: 'by address' });
    findings.connect_by_address = `status ${response.status}`;
  } catch (error) {
    findings.connect_by_address = `refused: ${error.message}`;
  }
  try {
    const response = await fetch(`http://localhost:${port}/by-name`, { method: 'POST', body: 'by name' });
    findings.connect_by_name = `status ${response.status}`;
  } catch (error) {
    findings.connect_by_name = 'refused';
  }
  findings.connect_by_name_violation = await violation('connect-src', 'http://localhost');

  findings.missing_module = await addScript({ type: 'module', src: '/assets/missing.js' });
  const page = await fetch('/index.html');
  const missing = await fetch('/assets/missing.js');
  findings.missing_module_status = `status ${missing.status}`;
  findings.missing_module_is_page = (await missing.text()) === (await page.text()) ? 'the page' : 'other';
  // The type the webview gives the response, as a document in a frame (the frame's copy of this module
  // sees it is not the top page and stays quiet).
  findings.missing_module_type = await settle((done) => {
    const frame = document.createElement('iframe');
    frame.onload = () => done(frame.contentDocument ? frame.contentDocument.contentType : 'no document');
    frame.src = '/assets/missing.js';
    document.body.appendChild(frame);
  }, 'no event');
  findings.page_policy = page.headers.get('content-security-policy');
  return findings;
}

async function main() {
  if (window !== window.top) return;
  const state = document.getElementById('state');
  let port;
  try {
    port = await harnessPort();
  } catch (error) {
    state.textContent = error.message;
    return;
  }
  let body;
  try {
    body = JSON.stringify(await probe(port));
  } catch (error) {
    body = JSON.stringify({ error: `${error.name}: ${error.message}` });
  }
  state.textContent = 'reported';
  await fetch(`http://127.0.0.1:${port}/report`, { method: 'POST', body });
}

main();
