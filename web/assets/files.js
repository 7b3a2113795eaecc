// The placeholder interface's file actions, so picking and saving can be tried by hand: "Open file" shows the
// chosen file's name and size, "Save a copy" writes a short note wherever the user chooses.

const OPEN_LABEL = "Open file";
const SAVE_LABEL = "Save a copy";
const PICKED_TEXT = "{name}: {size} bytes";
const NOTHING_PICKED_TEXT = "No file chosen";
const SAVED_TEXT = "Saved";
const NOT_SAVED_TEXT = "Not saved";
const NOTE_NAME = "quorval-note.txt";
const NOTE_TEXT = "A note from Quorval, saved {time}.\n";
const NOTE_FILTERS = [{ name: "Text", extensions: ["txt"] }];

// The size of the bytes a padded Base64 text holds, without decoding it.
function decodedSize(text) {
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}

function button(label, onClick) {
  const element = document.createElement("button");
  element.type = "button";
  element.textContent = label;
  element.addEventListener("click", onClick);
  return element;
}

// Adds the two actions and their result line to `container`; `ipc` is the page's IPC client module.
export function addFileActions(container, ipc) {
  const result = document.createElement("p");
  result.className = "file-result";
  const show = (text) => (result.textContent = text);
  const failed = (error) => show(error instanceof Error ? error.message : String(error));

  const open = button(OPEN_LABEL, async () => {
    try {
      const [file] = await ipc.pickFiles({ multiple: false, filters: [] });
      if (!file) return show(NOTHING_PICKED_TEXT);
      show(PICKED_TEXT.replace("{name}", file.name).replace("{size}", String(decodedSize(file.dataBase64))));
    } catch (error) {
      failed(error);
    }
  });
  const save = button(SAVE_LABEL, async () => {
    try {
      const note = NOTE_TEXT.replace("{time}", new Date().toLocaleString());
      show((await ipc.saveFile(NOTE_NAME, note, NOTE_FILTERS)) ? SAVED_TEXT : NOT_SAVED_TEXT);
    } catch (error) {
      failed(error);
    }
  });
  const actions = document.createElement("div");
  actions.className = "file-actions";
  actions.append(open, save);
  container.append(actions, result);
}
