// The page side of the shell's IPC channel: commands are POSTed to quorval-ipc://localhost/<command>, and
// events arrive through window.__QUORVAL_IPC__.dispatch, which the shell calls in this page (docs/ipc.md).

const IPC_URL = 'quorval-ipc://localhost/';
const CLOSE_REQUESTED = 'quorval://close-requested';

// handler id -> { event, handler }
const handlers = new Map();
let nextHandlerId = 1;

function isBytes(args) {
  return args instanceof ArrayBuffer || ArrayBuffer.isView(args);
}

// Calls a shell command. `args` is an object of arguments (sent as JSON) or an ArrayBuffer / typed array
// (sent as raw bytes). Resolves with the command's value; rejects with an Error whose message is the
// shell's error text.
export async function invoke(command, args = {}) {
  const bytes = isBytes(args);
  const response = await fetch(IPC_URL + encodeURIComponent(command), {
    method: 'POST',
    headers: { 'Content-Type': bytes ? 'application/octet-stream' : 'application/json' },
    body: bytes ? args : JSON.stringify(args),
  });
  const text = await response.text();
  let value = null;
  if (text !== '') {
    try {
      value = JSON.parse(text);
    } catch {
      value = text;
    }
  }
  if (response.ok) return value;
  throw new Error(typeof value === 'string' ? value : JSON.stringify(value));
}

// Standard Base64 (with "=" padding) of bytes, and back: the form in which pick_files gives a file's content
// and save_file takes it.
export function bytesToBase64(bytes) {
  const view = ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
                                        : new Uint8Array(bytes);
  let binary = '';
  for (let i = 0; i < view.length; i += 8192) binary += String.fromCharCode(...view.subarray(i, i + 8192));
  return btoa(binary);
}

export function base64ToBytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Lets the user choose one file, or several with `multiple`, in the desktop's open dialog. Resolves with
// [{ name, path, dataBase64 }] in the dialog's order, [] when the user cancelled. `filters`: [{ name,
// extensions: ['csv', ...] }] or [name, [extensions]].
export function pickFiles({ multiple = false, filters = [] } = {}) {
  return invoke('pick_files', { multiple, filters });
}

// Lets the user save `content` (a string, written as UTF-8, or bytes) under a name of their choice in the
// desktop's save dialog, `suggestedName` proposed. Resolves with true once written, false when cancelled.
export function saveFile(suggestedName, content, filters = []) {
  const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : content;
  return invoke('save_file', { suggestedName, dataBase64: bytesToBase64(bytes), filters });
}

function dispatch(ids, event, payload) {
  for (const id of ids) {
    const entry = handlers.get(id);
    if (!entry || entry.event !== event) continue;
    try {
      entry.handler(payload);
    } catch (error) {
      console.error(`quorval-ipc: a listener of ${event} failed`, error);
    }
  }
}

// Defined once per page; a second copy of this module (another URL) shares the first one's dispatcher.
if (!window.__QUORVAL_IPC__) {
  Object.defineProperty(window, '__QUORVAL_IPC__', { value: Object.freeze({ dispatch }), configurable: false });
}

// Listens for an event emitted by the shell or by another window. Resolves, once the shell has registered
// the listener, with a function that stops listening.
export async function listen(event, handler) {
  const id = nextHandlerId++;
  handlers.set(id, { event, handler });
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (error) {
    handlers.delete(id);
    throw error;
  }
  return async () => {
    if (!handlers.delete(id)) return;
    await invoke('plugin:event|unlisten', { event, handler: id });
  };
}

// Emits an event to the listeners of every window (and the shell's own), or of one window with `target`.
export function emit(event, payload = null, target = undefined) {
  if (target === undefined) return invoke('plugin:event|emit', { event, payload });
  return invoke('plugin:event|emit_to', { target, event, payload });
}

// Updates (docs/ipc.md, "Updates"). The shell reports a download's progress, and asks the interface to check, on
// one event.
export const UPDATE_EVENT = 'quorval://update';

// Resolves with {version, notes} of a newer release (notes null when it has none), or null when there is none.
export function checkForUpdate() {
  return invoke('update_check');
}

// Resolves with null once the package of the release the last check offered is downloaded and its signature
// verified; progress arrives on UPDATE_EVENT as {kind: 'downloading', version, downloaded, total}.
export function downloadUpdate() {
  return invoke('update_download');
}

// Installs the downloaded release and restarts the application into it, so it settles only when it fails.
export function installUpdate() {
  return invoke('update_install');
}

// Runs `handler(event)` for each update event: {kind: 'check'} (run a check now) or a download's progress.
export function onUpdateEvent(handler) {
  return listen(UPDATE_EVENT, handler);
}

// Close handlers of this page, run together for one close request so that any one of them can keep the
// window open.
const closeHandlers = new Set();
let closeListening = null;

async function runCloseHandlers() {
  const event = {
    defaultPrevented: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
  };
  for (const handler of [...closeHandlers]) {
    try {
      await handler(event);
    } catch (error) {
      console.error('quorval-ipc: a close handler failed', error);
    }
  }
  if (!event.defaultPrevented) await invoke('plugin:window|destroy');
}

// Runs `handler(event)` when this window is asked to close. Unless a handler calls event.preventDefault()
// (handlers may be async and run one after the other), the window is destroyed afterwards. Resolves with a
// function that removes the handler; with no handler left, a close request destroys the window at once.
export async function onCloseRequested(handler) {
  closeHandlers.add(handler);
  try {
    if (!closeListening) closeListening = listen(CLOSE_REQUESTED, () => runCloseHandlers());
    await closeListening;
  } catch (error) {
    closeHandlers.delete(handler);
    closeListening = null;
    throw error;
  }
  return async () => {
    if (!closeHandlers.delete(handler) || closeHandlers.size > 0 || !closeListening) return;
    const unlisten = await closeListening;
    closeListening = null;
    await unlisten();
  };
}
