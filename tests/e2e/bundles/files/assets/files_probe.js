// Picks and saves files through the shell's real dialogs for the end-to-end tests (tests/e2e/files), one step
// at a time, while the test answers each dialog as a user would; every step's outcome goes to the test's
// harness server on 127.0.0.1. The port comes as the runtime's port from runtime_connection (a fake runtime
// announces it), and the runtime's token names the case to play.
import { harnessPort, outcome, report, setHarnessPort } from './harness.js';
import { invoke } from './quorval-ipc.js';

const state = document.getElementById('state');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const TEXT_FILTERS = [{ name: 'Text', extensions: ['txt', 'csv'] }, ['All files', ['*']]];
// What every save writes.
const SAVED_TEXT = 'Saved by Quorval\n';

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// A picked file as the test checks it: its keys in their order, its name and path, and its content decoded by
// the page's own Base64 decoder, as a size and a SHA-256 digest.
async function summary(file) {
  const binary = atob(file.dataBase64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return { keys: Object.keys(file), name: file.name, path: file.path, size: bytes.length, sha256: hex(digest) };
}

async function pick(step, multiple, filters = []) {
  state.textContent = `picking ${step}`;
  const result = await outcome('pick_files', { multiple, filters });
  if (result.value) result.value = await Promise.all(result.value.map(summary));
  await report(`/pick/${step}`, result);
}

async function save(step, suggestedName, filters = []) {
  state.textContent = `saving ${step}`;
  await report(`/save/${step}`, await outcome('save_file', { suggestedName, dataBase64: btoa(SAVED_TEXT), filters }));
}

const SCENARIOS = {
  async picks() {
    await pick('three', true);
    await pick('one', false, TEXT_FILTERS);
    await pick('cancel-one', false);
    await pick('cancel-many', true);
    await pick('exact', false);
    await pick('over', true);
  },

  async saves() {
    await save('over-longer', 'report.csv', TEXT_FILTERS);
    await save('cancel', 'untouched.txt');
  },

  // What a user without the rights meets: a file they may not read among three, a folder they may not write.
  async denied() {
    await pick('unreadable', true);
    await save('read-only', 'report.txt');
  },

  // Two dialogs open at once, while the page keeps calling other commands and reports each round's answers.
  async together() {
    const picking = outcome('pick_files', { multiple: true, filters: [] });
    const saving = outcome('save_file', { suggestedName: 'both.txt', dataBase64: btoa(SAVED_TEXT), filters: [] });
    let closed = false;
    Promise.all([picking, saving]).then(() => (closed = true));
    for (let round = 1; !closed; ++round) {
      await report(`/alive/${round}`, {
        connection: await outcome('runtime_connection'),
        version: await outcome('plugin:app|version'),
      });
      await sleep(100);
    }
    await report('/together', { pick: await picking, save: await saving });
  },
};

async function main() {
  try {
    const connection = await invoke('runtime_connection');
    setHarnessPort(connection.port);
    state.textContent = `playing ${connection.token}`;
    await SCENARIOS[connection.token]();
    state.textContent = 'done';
  } catch (error) {
    state.textContent = `failed: ${error.message}`;
    if (harnessPort()) await report('/failed', { error: error.message });
  }
}

main();
