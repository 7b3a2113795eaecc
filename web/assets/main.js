// The placeholder interface: its own title bar and a line for the runtime's state. The IPC client is loaded
// dynamically so the page still renders (showing the state as unavailable) when the client is missing.

const RETRY_MS = 3000;
const WAITING_TEXT = "Runtime: waiting…";
const READY_TEXT = "Runtime: ready on port {}";
const UNAVAILABLE_TEXT = "Runtime: unavailable";

const stateLine = document.getElementById("runtime-state");

function showState(text) {
  stateLine.textContent = text;
}

function wireTitleBar(invoke) {
  const dragArea = document.querySelector("[data-drag]");
  dragArea.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    invoke("plugin:window|start_dragging").catch(() => {});
  });
  for (const button of document.querySelectorAll("[data-window]")) {
    const command = "plugin:window|" + button.dataset.window;
    button.addEventListener("click", () => invoke(command).catch(() => {}));
  }
}

// Asks again every few seconds, so a restarted runtime's new port shows as well.
async function followRuntime(invoke) {
  showState(WAITING_TEXT);
  for (;;) {
    try {
      const connection = await invoke("runtime_connection");
      showState(READY_TEXT.replace("{}", String(connection.port)));
    } catch (error) {
      showState(error instanceof Error ? error.message : String(error));
    }
    await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
  }
}

async function start() {
  let ipc;
  try {
    ipc = await import("./quorval-ipc.js");
  } catch (error) {
    showState(UNAVAILABLE_TEXT);
    return;
  }
  wireTitleBar(ipc.invoke);
  // The window asks before it closes: the guard keeps it open and quits the application in an orderly way.
  ipc.onCloseRequested((event) => {
    event.preventDefault();
    ipc.invoke("quit").catch(() => {});
  });
  followRuntime(ipc.invoke);
  import("./files.js").then((files) => files.addFileActions(document.getElementById("files"), ipc));
  // Only the main window checks for updates; a tile window's page carries ?tile=.
  if (!new URLSearchParams(location.search).has("tile")) {
    import("./updates.js")
      .then((updates) => updates.startUpdatePanel(ipc, document.getElementById("update-panel")))
      .catch(() => {});
  }
}

start();
