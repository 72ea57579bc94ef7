// ---------------------------------------------------------------------------------------------
// Page-side client of the shell. Every native call of this page passes through the IPC object
// the shell places on the window; its name is written here and nowhere else.
// ---------------------------------------------------------------------------------------------
const SHELL_IPC_OBJECT = "__VELLAN_IPC__";

async function invoke(command, args = {}) {
  const ipc = window[SHELL_IPC_OBJECT];
  if (!ipc || typeof ipc.invoke !== "function") {
    throw new Error("The shell IPC channel is unavailable.");
  }
  return ipc.invoke(command, args);
}

// A progress channel handed to a native command; this page ignores what arrives on it.
let nextChannelId = 1;
class Channel {
  constructor() {
    this.id = nextChannelId++;
    this.onmessage = () => {};
  }

  toJSON() {
    return { channel: this.id };
  }
}

// The shell updater's page client: check, then download and install the update it returned.
class Update {
  constructor(description) {
    this.version = description.version;
    this.rid = description.rid;
  }

  async downloadAndInstall() {
    await invoke("plugin:updater|download_and_install", { onEvent: new Channel(), rid: this.rid });
  }
}

async function checkForUpdate() {
  const description = await invoke("plugin:updater|check", {});
  return description ? new Update(description) : null;
}

// ---------------------------------------------------------------------------------------------
// The bootstrap page.
// ---------------------------------------------------------------------------------------------
const LOADING_STATUS = "Preparing your workspace";
const MAKER_SITE_HOST = "pelliward.com";
const FADE_MS = 300;

function requireElement(id) {
  const element = document.getElementById(id);
  if (!element) {
    throw new Error(`Missing bootstrap element: ${id}`);
  }
  return element;
}

const statusLine = requireElement("status");
const retryButton = requireElement("retry");
const updateButton = requireElement("update");
// The line beneath the status, for the reason of a failed update; the page works without it.
const statusDetail = document.getElementById("status-detail");

let runtimeInfo = null;
// Settles when the current attempt's launch screen has ended; an error is never shown sooner.
let launchPhase = Promise.resolve();
let leavingTimer;
let connectingTimer;
// When the load navigate_to_app started fails, the native side keeps this page and tells it
// with this event; the attempt waiting for that load hears it here.
const LAUNCH_FAILED_EVENT = "pelliward://launch-failed";
let launchFailed = () => {};
window.addEventListener(LAUNCH_FAILED_EVENT, (event) => launchFailed(event.detail));

// Sets the status line, and the line beneath it (as text, never markup) or hides that.
function setStatus(text, detail = "") {
  statusLine.textContent = text;
  if (statusDetail) {
    statusDetail.textContent = detail;
    statusDetail.hidden = detail === "";
  }
}

// What a rejected native call says: the shell rejects with the native text, the page's own
// client with an Error.
function failureText(failure) {
  if (typeof failure === "string") {
    return failure;
  }
  if (failure && typeof failure.message === "string") {
    return failure.message;
  }
  return "";
}

function showLoading() {
  setStatus(LOADING_STATUS);
  document.body.dataset.state = "loading";
  retryButton.hidden = true;
  updateButton.hidden = true;
}

function showError(failure) {
  console.error("Pelliward bootstrap failed", failure);
  setStatus("We could not open Pelliward");
  document.body.dataset.state = "error";
  retryButton.hidden = false;
  updateButton.hidden = runtimeInfo?.updaterEnabled !== true;
}

function showIphoneVersion() {
  setStatus(
    "This is the iPhone version of Pelliward. On Mac, install Pelliward for macOS from " +
      `${MAKER_SITE_HOST}.`,
  );
  document.body.dataset.state = "error";
  retryButton.hidden = true;
  updateButton.hidden = true;
}

function prefersReducedMotion() {
  return window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

function scheduleLaunchPhase(remainingMs) {
  launchPhase = new Promise((resolve) => {
    clearTimeout(leavingTimer);
    clearTimeout(connectingTimer);
    const fade = prefersReducedMotion() ? 0 : FADE_MS;
    leavingTimer = setTimeout(
      () => {
        document.body.dataset.phase = "leaving";
      },
      Math.max(0, remainingMs - fade),
    );
    connectingTimer = setTimeout(() => {
      document.body.dataset.phase = "connecting";
      setStatus("Connecting to Pelliward");
      resolve();
    }, remainingMs);
  });
}

async function attempt() {
  showLoading();
  try {
    // Let the loading state paint before anything else happens.
    await nextFrame();
    await nextFrame();
    const info = await invoke("get_runtime_info");
    runtimeInfo = info;
    if (info.iosAppOnMac === true) {
      showIphoneVersion();
      return;
    }
    retryButton.hidden = true;
    const remaining = Number(info.launchRemainingMs);
    scheduleLaunchPhase(Number.isFinite(remaining) && remaining > 0 ? remaining : 0);
  } catch (failure) {
    await launchPhase;
    showError(failure);
    return;
  }
  try {
    // Settles only on failure: once the web application loads, it replaces this page.
    await new Promise((_resolve, reject) => {
      launchFailed = (description) => reject(new Error(String(description)));
      invoke("navigate_to_app").catch(reject);
    });
  } catch (failure) {
    launchFailed = () => {};
    await launchPhase;
    showError(failure);
  }
}

async function runUpdate() {
  retryButton.disabled = true;
  updateButton.disabled = true;
  setStatus("Checking for updates");
  try {
    const update = await checkForUpdate();
    if (!update) {
      setStatus("Pelliward is up to date");
    } else {
      setStatus(`Installing Pelliward ${update.version}`);
      await update.downloadAndInstall();
      setStatus("Restarting Pelliward");
      await invoke("restart_after_update");
    }
  } catch (failure) {
    console.error("Pelliward update failed", failure);
    setStatus("The update could not be installed", failureText(failure));
  } finally {
    retryButton.disabled = false;
    updateButton.disabled = false;
  }
}

retryButton.addEventListener("click", () => void attempt());
updateButton.addEventListener("click", () => void runUpdate());

if (new URLSearchParams(window.location.search).has("manual")) {
  showLoading();
} else {
  void attempt();
}
