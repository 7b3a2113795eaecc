// A page that the test drives (tests/support/driven_shell.hpp). It takes orders from the test's harness server,
// calls the shell's commands through the page client users get, and reports each call's answer, every update
// event and every close request of its window, in the order they came. The harness's port comes as the runtime's
// port from runtime_connection (a fake runtime announces it). The main window's page has no query; a tile
// window's page has ?tile=<id>.
import { invoke, listen, onCloseRequested } from './quorval-ipc.js';

const tile = new URLSearchParams(location.search).get('tile');
const label = tile === null ? 'main' : `tile-${tile}`;
const state = document.getElementById('state');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let harness = '';
// Reports go out one after the other, so the harness sees them in the order they happened.
let reports = Promise.resolve();
function report(path, value) {
  const send = () => fetch(`${harness}${path}`, { method: 'POST', body: JSON.stringify(value) }).catch(() => {});
  reports = reports.then(send);
  return reports;
}

// One order: {"id": n, "command": name, "args": {...}}. Orders run side by side; each answer is reported as
// {"value": ...} or {"error": text}.
async function run(order) {
  let outcome;
  try {
    outcome = { value: await invoke(order.command, order.args ?? {}) };
  } catch (error) {
    outcome = { error: error.message };
  }
  await report(`/answer/${order.id}`, outcome);
}

async function main() {
  const connection = await invoke('runtime_connection');
  harness = `http://127.0.0.1:${connection.port}`;
  // Each payload as this page received it, written back as JSON.
  await listen('quorval://update', (payload) => report(`/event/${label}`, JSON.stringify(payload)));
  // Window "main" keeps itself open, as the interface's guard does while it asks about unsaved changes; a tile
  // window lets the close go through.
  await onCloseRequested((event) => {
    if (label === 'main') event.preventDefault();
    return report(`/close-requested/${label}`, {});
  });
  await report(`/ready/${label}`, {});
  state.textContent = 'driven';
  for (;;) {
    let orders = '';
    try {
      orders = await (await fetch(`${harness}/orders/${label}`)).text();
    } catch {
      orders = '';
    }
    if (orders === '') {
      await sleep(25);
      continue;
    }
    for (const order of JSON.parse(orders)) run(order);
  }
}

main().catch((error) => {
  state.textContent = `failed: ${error.message}`;
  if (harness) report(`/failed/${label}`, { error: error.message });
});
