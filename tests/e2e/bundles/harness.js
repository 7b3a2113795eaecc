// What the end-to-end test pages share: reports to the test's harness server on 127.0.0.1, whose port a page
// learns as the runtime's port from runtime_connection, and a call's outcome as the page sees it.
import { invoke } from './quorval-ipc.js';

let port = 0;

export function setHarnessPort(value) {
  port = value;
}

export function harnessPort() {
  return port;
}

export function report(path, value) {
  return fetch(`http://127.0.0.1:${port}${path}`, { method: 'POST', body: JSON.stringify(value) });
}

// A call's value or its error text, as the page sees them.
export async function outcome(command, args) {
  try {
    return { value: await invoke(command, args) };
  } catch (error) {
    return { error: error.message };
  }
}
