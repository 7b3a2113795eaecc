// Drives the shell's IPC channel from real windows for the end-to-end tests (tests/e2e/ipc) and reports what
// it saw to the test's harness server on 127.0.0.1. The port comes as the runtime's port from
// runtime_connection (a fake runtime announces it), and the runtime's token names the case to play.
// The main window's page has no query; a tile window's page has ?tile=<id>.
import { harnessPort, outcome, report, setHarnessPort } from './harness.js';
import { emit, invoke, listen, onCloseRequested } from './quorval-ipc.js';

const tile = new URLSearchParams(location.search).get('tile');
const label = tile === null ? 'main' : `tile-${tile}`;
const state = document.getElementById('state');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The payload that every window must receive exactly as it was emitted.
const GREETING = { text: 'naïve ✓ "quoted" </script>', numbers: [1, -2.5, 0], none: null, nested: { z: true, a: [] } };

async function until(condition, ms = 10000) {
  for (let waited = 0; !condition() && waited < ms; waited += 50) await sleep(50);
}

// The main window's connection. A runtime that is not ready after a few seconds belongs to the reload case:
// the page reloads while its call still waits, and asks again after the reload.
async function mainConnection() {
  const loads = Number(sessionStorage.getItem('quorval-test-loads') || '0') + 1;
  sessionStorage.setItem('quorval-test-loads', String(loads));
  const pending = invoke('runtime_connection');
  if (loads === 1) {
    const early = await Promise.race([pending, sleep(3000).then(() => null)]);
    if (early) return { ...early, loads };
    location.reload();
    return new Promise(() => {});
  }
  await invoke('plugin:window|set_title', { title: 'Reloaded' });
  return { ...(await pending), loads };
}

const CASES = [
  ['quit_capitalised', 'Quit', {}],
  ['quit_with_space', 'quit ', {}],
  ['notify_without_title', 'notify', {}],
  ['notify_number_title', 'notify', { title: 5 }],
  ['notify_null_body', 'notify', { title: 'Null body', body: null }],
  ['notify_title_and_body', 'notify', { title: 'Filled', body: 'ES 5010.25' }],
  ['open_with_body', 'open_external', { url: 'https://quorval.test/a b?c=1&d=$HOME;x', body: 'ignored' }],
  ['open_empty', 'open_external', { url: '' }],
  ['open_leading_space', 'open_external', { url: ' https://x' }],
  ['open_file', 'open_external', { url: 'file:///etc/passwd' }],
  ['open_javascript', 'open_external', { url: 'javascript:alert(1)' }],
  ['open_capitals', 'open_external', { url: 'HTTPS://Example.com' }],
  ['open_bare_mailto', 'open_external', { url: 'mailto:' }],
  ['set_size', 'plugin:window|set_size', { size: { Physical: { width: 900, height: 700 } } }],
  ['is_maximized', 'plugin:window|is_maximized', {}],
];

const SCENARIOS = {
  // Each call's answer, in order.
  async texts() {
    const answers = {};
    for (const [name, command, args] of CASES) answers[name] = await outcome(command, args);
    await report('/texts', answers);
  },

  // Two tile windows, "tile-1" and "tile-", say they listen; main then emits one event, which every window
  // reports, and each tile closes itself.
  async tiles() {
    const ready = new Set();
    let everyTileReady;
    const tilesReady = new Promise((resolve) => (everyTileReady = resolve));
    await listen('tile-ready', (who) => {
      ready.add(who);
      if (ready.size === 2) everyTileReady();
    });
    await listen('greeting', (payload) => report('/greeting/main', { payload: JSON.stringify(payload) }));
    const size = { width: 400, height: 300 };
    await report('/created', {
      one: await outcome('plugin:webview|create_webview_window', { tileId: '1', title: 'Tile 1', ...size }),
      empty: await outcome('plugin:webview|create_webview_window', { tileId: '', title: 'Tile empty', ...size }),
    });
    await tilesReady;
    await emit('greeting', GREETING);
    let views = [];
    for (let i = 0; i < 400; ++i) {
      views = await invoke('plugin:webview|get_all_webviews');
      if (views.length === 1) break;
      await sleep(50);
    }
    await report('/tiles-closed', views);
  },

  // A frame of another origin calls the shell; afterwards the page makes the same calls itself.
  async remote() {
    const takenOver = [];
    await listen('taken-over', (payload) => takenOver.push(payload));
    const frameDone = new Promise((resolve) =>
      window.addEventListener('message', (event) => event.data === 'remote-done' && resolve()));
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.src = `/remote.html?port=${harnessPort()}`;
    document.body.appendChild(frame);
    await frameDone;
    const findings = { title_before: await outcome('plugin:window|title') };
    findings.notify = await outcome('notify', { title: 'From the app' });
    findings.set_title = await outcome('plugin:window|set_title', { title: 'Set by the app' });
    findings.emit = await outcome('plugin:event|emit', { event: 'taken-over', payload: 'from the app' });
    await until(() => takenOver.length > 0);
    findings.title_after = await outcome('plugin:window|title');
    findings.taken_over = takenOver;
    await report('/control', findings);
  },

  // The first close request is refused, the second one let through.
  async close() {
    let requests = 0;
    await onCloseRequested(async (event) => {
      requests += 1;
      if (requests === 1) {
        event.preventDefault();
        // Once the request is handled, the window must still be there to answer.
        setTimeout(async () => report('/still-open', await outcome('plugin:window|is_visible')), 0);
      }
      await report(`/close-requested/${requests}`, { prevented: event.defaultPrevented });
    });
    await report('/close-ready', {});
  },

  // A payload nested far deeper than any message is refused, raw as a hostile page would send it, and the
  // shell and the tile window go on: the tile hears only the event that follows.
  async deep() {
    let tileReady;
    const ready = new Promise((resolve) => (tileReady = resolve));
    await listen('tile-ready', () => tileReady());
    await invoke('plugin:webview|create_webview_window', { tileId: '9', title: 'Tile deep', width: 400, height: 300 });
    await ready;
    const nested = '['.repeat(100000) + ']'.repeat(100000);
    const raw = async (command, body) => {
      const response = await fetch(`quorval-ipc://localhost/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
      });
      return { status: response.status, answer: await response.json() };
    };
    const findings = {
      emit: await raw('plugin:event|emit', `{"event":"deep","payload":${nested}}`),
      emit_to: await raw('plugin:event|emit_to', `{"target":"tile-9","event":"deep","payload":${nested}}`),
    };
    await emit('deep', { after: true });
    findings.version = await outcome('plugin:app|version');
    await report('/deep', findings);
  },

  // After the reload, the shell still answers this page.
  async reload(connection) {
    await report('/reloaded', {
      loads: connection.loads,
      version: await outcome('plugin:app|version'),
      notify: await outcome('notify', { title: 'After the reload' }),
    });
  },
};

async function tilePage() {
  const connection = await invoke('runtime_connection');
  setHarnessPort(connection.port);
  if (connection.token === 'deep') {
    await listen('deep', (payload) => report('/deep/tile', payload));
    await emit('tile-ready', label);
    return;
  }
  await listen('greeting', async (payload) => {
    await report(`/greeting/${label}`, {
      payload: JSON.stringify(payload),
      is_maximized: await outcome('plugin:window|is_maximized'),
      title: await outcome('plugin:window|title'),
    });
    // The window goes away during this call, and its answer with it.
    await invoke('plugin:window|close');
  });
  await emit('tile-ready', label);
}

async function main() {
  try {
    if (tile !== null) {
      await tilePage();
      return;
    }
    const connection = await mainConnection();
    setHarnessPort(connection.port);
    // Only the reload case keeps the title that says it reloaded.
    if (connection.loads > 1 && connection.token !== 'reload') {
      await invoke('plugin:window|set_title', { title: 'Quorval' });
    }
    state.textContent = `playing ${connection.token}`;
    await SCENARIOS[connection.token](connection);
    state.textContent = 'done';
  } catch (error) {
    state.textContent = `failed: ${error.message}`;
    if (harnessPort()) await report('/failed', { label, error: error.message });
  }
}

main();
