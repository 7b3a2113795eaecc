// The update panel of the placeholder interface (main window only): it checks for a newer release when asked (its
// button, or {"kind":"check"} on "quorval://update" from the shell's menu action), shows the offered version and
// notes, downloads the package with a progress bar fed by the shell's "downloading" events, and installs it, after
// which the shell restarts into the new release.

const CHECK_LABEL = "Check for updates";
const DOWNLOAD_LABEL = "Download";
const INSTALL_LABEL = "Install and restart";
const CHECKING_TEXT = "Checking for updates…";
const UP_TO_DATE_TEXT = "Quorval is up to date.";
const AVAILABLE_TEXT = "Quorval {} is available.";
const DOWNLOADING_TEXT = "Downloading {}…";
const PERCENT_TEXT = "{} %";
const MEBIBYTES_TEXT = "{} MiB";
const DOWNLOADED_TEXT = "Quorval {} is ready to install.";
const INSTALLING_TEXT = "Installing Quorval {}…";

const MIB = 1024 * 1024;

function fill(text, value) {
  return text.replace("{}", String(value));
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(label, onClick) {
  const node = element("button", "update-button", label);
  node.type = "button";
  node.addEventListener("click", onClick);
  return node;
}

// Builds the panel inside `container` and wires it to the shell through the page client (quorval-ipc.js).
export async function startUpdatePanel(ipc, container) {
  const status = element("p", "update-status");
  status.setAttribute("role", "status");
  const notes = element("p", "update-notes");
  const progress = element("progress", "update-progress");
  const progressText = element("span", "update-progress-text");
  const actions = element("div", "update-actions");
  const checkButton = button(CHECK_LABEL, () => check());
  const downloadButton = button(DOWNLOAD_LABEL, () => download());
  const installButton = button(INSTALL_LABEL, () => install());
  actions.append(checkButton, downloadButton, installButton);
  container.append(status, notes, progress, progressText, actions);

  // The release offered by the last check: {version, notes}, or null.
  let offered = null;
  let busy = false;

  function show({ text = "", notesText = "", canDownload = false, canInstall = false, bar = false }) {
    status.textContent = text;
    notes.textContent = notesText;
    notes.hidden = notesText === "";
    progress.hidden = !bar;
    progressText.hidden = !bar;
    checkButton.disabled = busy;
    downloadButton.hidden = !canDownload;
    downloadButton.disabled = busy;
    installButton.hidden = !canInstall;
    installButton.disabled = busy;
    container.hidden = false;
  }

  function showError(error) {
    busy = false;
    show({ text: error instanceof Error ? error.message : String(error), canDownload: offered !== null });
  }

  function showOffer() {
    show({ text: fill(AVAILABLE_TEXT, offered.version), notesText: offered.notes ?? "", canDownload: true });
  }

  async function check() {
    if (busy) return;
    busy = true;
    show({ text: CHECKING_TEXT });
    try {
      offered = await ipc.checkForUpdate();
      busy = false;
      if (offered === null) show({ text: UP_TO_DATE_TEXT });
      else showOffer();
    } catch (error) {
      showError(error);
    }
  }

  async function download() {
    if (busy || offered === null) return;
    busy = true;
    progress.removeAttribute("value");
    progressText.textContent = "";
    show({ text: fill(DOWNLOADING_TEXT, offered.version), bar: true });
    try {
      await ipc.downloadUpdate();
      busy = false;
      show({ text: fill(DOWNLOADED_TEXT, offered.version), notesText: offered.notes ?? "", canInstall: true });
    } catch (error) {
      showError(error);
    }
  }

  async function install() {
    if (busy || offered === null) return;
    busy = true;
    show({ text: fill(INSTALLING_TEXT, offered.version) });
    try {
      // On success the shell restarts and this call is never answered.
      await ipc.installUpdate();
    } catch (error) {
      busy = false;
      show({ text: error instanceof Error ? error.message : String(error), canInstall: true });
    }
  }

  function onProgress(event) {
    if (offered === null || event.version !== offered.version) return;
    if (event.total) {
      progress.max = event.total;
      progress.value = Math.min(event.downloaded, event.total);
      progressText.textContent = fill(PERCENT_TEXT, Math.floor((100 * progress.value) / event.total));
    } else {
      progress.removeAttribute("value");
      progressText.textContent = fill(MEBIBYTES_TEXT, Math.floor(event.downloaded / MIB));
    }
  }

  await ipc.onUpdateEvent((event) => {
    if (event?.kind === "check") check();
    else if (event?.kind === "downloading") onProgress(event);
  });
  show({});
}
