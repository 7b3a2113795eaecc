// A 64 MiB pick timed in the webview. In pick_shell (the shell with a file dialog that answers at once) each
// run is a pick_files call, from the call to the page holding the file's text; in the IPC floor each run is
// the same answer given back by the floor's bare echo ("kept"), which the page handed it once beforehand. The
// page learns the harness's port (from runtime_connection in the shell, whose fake runtime announces it; from
// the "port" query parameter in the floor), asks the harness to read the program's memory around each run,
// and posts its figures to the harness.
import { invoke } from './quorval-ipc.js';

const IPC_URL = 'quorval-ipc://localhost/';
const floorPort = new URLSearchParams(location.search).get('port');
const state = document.getElementById('state');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function harnessBase() {
  if (floorPort) return `http://127.0.0.1:${floorPort}`;
  for (let attempt = 0; ; ++attempt) {
    try {
      return `http://127.0.0.1:${(await invoke('runtime_connection')).port}`;
    } catch (error) {
      if (attempt >= 40) throw error;
      await sleep(250);
    }
  }
}

async function phase(base, name) {
  return (await fetch(`${base}/phase`, { method: 'POST', body: name })).json();
}

// One call timed in steps: until the answer's head (the program has sent the whole answer by then), reading
// its text, parsing it, as the page client does.
async function timedCall(command, body) {
  const t0 = performance.now();
  const response = await fetch(IPC_URL + command, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
  });
  const t1 = performance.now();
  const text = await response.text();
  const t2 = performance.now();
  const value = JSON.parse(text);
  const t3 = performance.now();
  if (!response.ok) throw new Error(`${command} failed: ${value}`);
  return { value, steps_ms: { until_head: t1 - t0, read_text: t2 - t1, parse: t3 - t2, total: t3 - t0 } };
}

async function main() {
  let base = null;
  const results = { runs: [] };
  try {
    base = await harnessBase();
    const settings = await (await fetch(`${base}/settings`)).json();
    let command = 'pick_files';
    let body = JSON.stringify({ multiple: false, filters: [] });
    if (floorPort) {
      // The floor is handed the answer once, unmeasured; each run then gets it back from a tiny call.
      const reply = await (await fetch(`${base}/reply`)).text();
      await (await fetch(IPC_URL + 'keep', { method: 'POST', body: reply })).arrayBuffer();
      command = 'kept';
      body = '{}';
    }
    for (let run = 0; run < settings.warmup; ++run) await timedCall(command, body);
    for (let run = 0; run < settings.runs; ++run) {
      state.textContent = `run ${run + 1}`;
      await phase(base, 'pick');
      const { value, steps_ms } = await timedCall(command, body);
      const memory = await phase(base, 'pick-done');
      results.runs.push({ steps_ms, memory, intact: value[0].dataBase64.length === settings.expected_chars });
    }
  } catch (error) {
    results.error = `${error.name}: ${error.message}`;
  }
  state.textContent = 'reported';
  if (base) await fetch(`${base}/report`, { method: 'POST', body: JSON.stringify(results) });
}

main();
