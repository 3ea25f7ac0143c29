"use strict";
// The page's side of the game (the program is torvalen.js and torvalen.wasm,
// whose web backend calls Module.page): data.dat fetched into the page's
// file system with a progress bar, the one-copy lock, the frame clock, the
// page's activity, full screen, sound started by the first key or click, the
// canvas scaled in whole multiples, the player's kept runs in the browser's
// storage (with their download, and a replay file opened to watch), and the
// offer to play again.
(function () {
  const canvas = document.getElementById("canvas");
  const stage = document.getElementById("stage");
  const loading = document.getElementById("loading");
  const progress = document.getElementById("progress");
  const loadingText = document.getElementById("loading-text");
  const paused = document.getElementById("paused");
  const ended = document.getElementById("ended");
  const boxText = document.getElementById("box-text");

  const state = {
    clock: window.TorvalenFrameClock.makeFrameClock(),
    frames: 0,
    windowFocused: true,
    running: false,
    releaseLock: null,
    activityWaiters: [],
    lastPass: 0,
    // The program's time between one frame's wait and the next: a game
    // step, its drawing and putting it in the canvas.
    resumed: null,
    busy: 0,
    busyFrames: 0,
    shots: {},  // pass: the canvas as a PNG data URL, for the passes asked for
    playerFolder: null,  // where the program keeps its runs, once it has said
    syncing: null,  // the copy of the kept runs to the browser's storage under way
    syncAgain: false,
    keptRuns: 0,
  };

  // ---- The test-only query: ?test-seed=N&test-keys=SCRIPT&test-shots=P,P
  // seeds the rocks, holds the key script's keys instead of the keyboard's
  // (torvalen-sim's script, lines joined by ";") and keeps the canvas of the
  // passes named.
  const KeyBits = { left: 1, up: 2, right: 4, down: 8, slow: 16, enter: 32, space: 64, escape: 128 };
  function readTestQuery() {
    const query = new URLSearchParams(location.search);
    if (!query.has("test-seed")) {
      return null;
    }
    const changes = [];
    for (const line of (query.get("test-keys") || "").split(";")) {
      const [pass, keys] = line.trim().split(/\s+/);
      if (!pass) {
        continue;
      }
      let bits = 0;
      for (const name of keys === "-" ? [] : keys.split(",")) {
        bits |= KeyBits[name] || 0;
      }
      changes.push([Number(pass), bits]);
    }
    changes.sort((a, b) => a[0] - b[0]);
    const shots = new Set((query.get("test-shots") || "").split(",").filter((p) => p).map(Number));
    return {
      seed: Number(query.get("test-seed")) >>> 0,
      keysAt(pass) {
        let bits = 0;
        for (const [from, held] of changes) {
          if (from <= pass) {
            bits = held;
          }
        }
        return bits;
      },
      shots: shots,
    };
  }
  const script = readTestQuery();

  // ---- The canvas: whole multiples of its pixels in device pixels, as
  // large as the page allows, between black bars; smaller pages get it
  // shrunk to fit.
  function layOut() {
    const width = canvas.width, height = canvas.height;
    if (!width || !height) {
      return;
    }
    const ratio = window.devicePixelRatio || 1;
    const room = Math.min(stage.clientWidth * ratio / width, stage.clientHeight * ratio / height);
    const scale = room >= 1 ? Math.floor(room) : room;
    canvas.style.width = (width * scale / ratio) + "px";
    canvas.style.height = (height * scale / ratio) + "px";
  }
  window.addEventListener("resize", layOut);
  new MutationObserver(layOut).observe(canvas, { attributes: true, attributeFilter: ["width", "height"] });
  layOut();

  // ---- Activity: the tab shown, the browser window focused, the keys going
  // to the canvas. The game stands still otherwise.
  function active() {
    return document.visibilityState === "visible" && state.windowFocused && document.activeElement === canvas;
  }
  function activityChanged() {
    paused.hidden = !state.running || active();
    const waiters = state.activityWaiters;
    state.activityWaiters = [];
    waiters.forEach((wake) => wake());
  }
  document.addEventListener("visibilitychange", activityChanged);
  window.addEventListener("focus", () => { state.windowFocused = true; activityChanged(); });
  window.addEventListener("blur", () => { state.windowFocused = false; activityChanged(); });
  canvas.addEventListener("focus", activityChanged);
  canvas.addEventListener("blur", activityChanged);
  paused.addEventListener("click", () => canvas.focus());

  // ---- Sound: browsers start audio only after the player's first key or
  // click; every one resumes the game's audio if it is still held back.
  function resumeSound() {
    const context = Module.SDL2 && Module.SDL2.audioContext;
    if (context && context.state === "suspended") {
      context.resume();
    }
  }
  ["keydown", "mousedown", "touchstart"].forEach((type) => window.addEventListener(type, resumeSound, true));

  // ---- One copy per browser profile: the lock is shared by every tab of
  // the site. Pages served without HTTPS from another machine have no Web
  // Locks; there a broadcast channel asks whether a tab plays already, and
  // the tab that plays answers.
  const AnswerWait = 300;  // ms
  function claimByChannel() {
    if (typeof BroadcastChannel === "undefined") {
      return Promise.resolve(true);
    }
    const channel = new BroadcastChannel("torvalen");
    return new Promise((resolve) => {
      let answered = false;
      channel.onmessage = (event) => {
        if (event.data === "playing") {
          answered = true;
        }
      };
      channel.postMessage("anyone playing?");
      setTimeout(() => {
        if (answered) {
          channel.close();
          resolve(false);
          return;
        }
        channel.onmessage = (event) => {
          if (event.data === "anyone playing?" && state.running) {
            channel.postMessage("playing");
          }
        };
        state.releaseLock = () => channel.close();
        resolve(true);
      }, AnswerWait);
    });
  }
  function claimInstance() {
    if (!navigator.locks) {
      return claimByChannel();
    }
    return new Promise((resolve) => {
      navigator.locks.request("torvalen", { ifAvailable: true }, (lock) => {
        if (!lock) {
          resolve(false);
          return undefined;
        }
        resolve(true);
        return new Promise((release) => { state.releaseLock = release; });
      });
    });
  }

  // ---- Kept runs. The program keeps its last and best runs and the best
  // score in its player folder (XDG_DATA_HOME below), which lives in the
  // browser's IndexedDB: read in before the program starts, and copied back
  // in one transaction each time the program has written a run, so a run is
  // stored whole or not at all. A damaged file is the program's to ignore,
  // as on the desktop.
  const PlayerData = "/player";
  const WatchKey = "torvalen-watch";
  // No replay file is larger than this; a larger one is no replay.
  const ReplayMostBytes = 64 * 1024;
  const runButtons = { last: document.getElementById("save-last"), best: document.getElementById("save-best") };
  const runFiles = { last: "last.replay", best: "best.replay" };

  function keptRun(which) {
    if (!state.playerFolder) {
      return null;
    }
    try {
      return Module.FS.readFile(state.playerFolder + "/" + runFiles[which]);
    } catch (error) {
      return null;
    }
  }
  function showKeptRuns() {
    for (const which of Object.keys(runButtons)) {
      runButtons[which].disabled = keptRun(which) === null;
    }
  }
  function readKeptRuns() {
    return new Promise((resolve) => {
      Module.ENV.XDG_DATA_HOME = PlayerData;
      try {
        Module.FS.mkdir(PlayerData);
        Module.FS.mount(Module.FS.filesystems.IDBFS, {}, PlayerData);
      } catch (error) {
        console.warn("no storage for kept runs: " + error.message);
        resolve();
        return;
      }
      Module.FS.syncfs(true, (error) => {
        if (error) {
          console.warn("the kept runs could not be read from this browser's storage: " + error);
        }
        resolve();
      });
    });
  }
  function storeKeptRuns() {
    if (state.syncing) {
      state.syncAgain = true;
      return;
    }
    state.syncing = new Promise((resolve) => {
      Module.FS.syncfs(false, (error) => {
        if (error) {
          console.warn("the kept runs could not be stored in this browser: " + error);
        }
        resolve(!error);
      });
    }).then((stored) => {
      state.syncing = null;
      state.keptRuns += stored ? 1 : 0;
      if (state.syncAgain) {
        state.syncAgain = false;
        storeKeptRuns();
      }
    });
    showKeptRuns();
  }
  function download(which) {
    const bytes = keptRun(which);
    if (bytes === null) {
      return;
    }
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    link.download = "torvalen-" + which + ".replay";
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }
  for (const which of Object.keys(runButtons)) {
    runButtons[which].addEventListener("click", () => download(which));
  }

  // A replay file opened to watch: kept for this tab while the page loads
  // anew (which ends the game under way), then handed to the program.
  const replayFile = document.getElementById("replay-file");
  document.getElementById("watch").addEventListener("click", () => replayFile.click());
  replayFile.addEventListener("change", () => {
    const file = replayFile.files[0];
    replayFile.value = "";
    if (!file) {
      return;
    }
    if (file.size > ReplayMostBytes) {
      alert(file.name + " is not a Torvalen replay: it is too large.");
      return;
    }
    file.arrayBuffer().then((buffer) => {
      let text = "";
      for (const byte of new Uint8Array(buffer)) {
        text += String.fromCharCode(byte);
      }
      sessionStorage.setItem(WatchKey, btoa(text));
      location.search = "?watch";
    });
  });
  const WatchPath = "/watch.replay";
  function replayToWatch() {
    const stored = new URLSearchParams(location.search).has("watch") ? sessionStorage.getItem(WatchKey) : null;
    sessionStorage.removeItem(WatchKey);
    let text;
    try {
      text = stored === null ? null : atob(stored);
    } catch (error) {
      text = null;  // not what this page put there
    }
    if (text === null) {
      return null;
    }
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) {
      bytes[i] = text.charCodeAt(i);
    }
    return bytes;
  }
  // Read before the program's script runs, which takes its arguments as it loads.
  const watching = replayToWatch();


  // ---- data.dat, into the current folder of the page's file system.
  async function fetchData() {
    const response = await fetch("data.dat");
    if (!response.ok) {
      throw new Error("HTTP " + response.status);
    }
    const total = Number(response.headers.get("Content-Length")) || 0;
    const reader = response.body.getReader();
    const chunks = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        break;
      }
      chunks.push(value);
      received += value.length;
      if (total > 0) {
        progress.value = Math.min(received / total, 1);
      }
    }
    const bytes = new Uint8Array(received);
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  }

  async function prepare() {
    const [taken, data] = await Promise.all([
      claimInstance().then((claimed) => !claimed),
      fetchData().catch((error) => {
        // The game runs on and reports its failed load as it would without
        // the file on the desktop.
        console.warn("data.dat could not be loaded: " + error.message);
        return null;
      }),
    ]);
    Module.instanceTaken = taken;
    if (data) {
      Module.FS.writeFile("/data.dat", data);
    }
    if (!taken) {
      await readKeptRuns();
    }
    if (watching) {
      Module.FS.writeFile(WatchPath, watching);
    }
  }

  function begin() {
    loading.hidden = true;
    state.running = true;
    canvas.focus();
    activityChanged();
  }

  function end(status) {
    state.running = false;
    paused.hidden = true;
    if (state.releaseLock) {
      state.releaseLock();
      state.releaseLock = null;
    }
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    }
    document.getElementById("ended-text").textContent =
      Module.instanceTaken ? "Torvalen is already running in another tab of this browser; this one stops." :
      watching ? (status === 0 ? "The replay has ended." : "The replay could not be shown.") :
      status === 0 ? "The game has ended." : "The game could not start.";
    ended.hidden = false;
    document.getElementById("again").focus();
  }
  // Another game: the page anew, without the replay it may have shown.
  document.getElementById("again").addEventListener("click", () => { location.search = ""; });

  window.Module = {
    canvas: canvas,
    arguments: watching ? ["--replay", WatchPath] : [],
    preRun: [function () {
      Module.addRunDependency("page");
      prepare().then(() => Module.removeRunDependency("page"));
    }],
    onRuntimeInitialized: begin,
    print: (text) => console.log(text),
    // The program's notes to standard error are no page errors.
    printErr: (text) => console.warn(text),
    page: {
      // Resolves when the next game step is due (frame_clock.js).
      nextFrame() {
        const now = performance.now();
        if (state.resumed !== null) {
          state.busy += now - state.resumed;
          state.busyFrames++;
        }
        return new Promise((resolve) => {
          const step = (onFrame) => {
            state.clock.stepped(onFrame);
            state.frames++;
            state.resumed = performance.now();
            resolve();
          };
          if (state.clock.runsAtOnce(now)) {
            step(false);
            return;
          }
          const onFrame = (time) => {
            if (state.clock.runsOnFrame(time)) {
              step(true);
            } else {
              requestAnimationFrame(onFrame);
            }
          };
          requestAnimationFrame(onFrame);
        });
      },
      active: active,
      // Resolves once the page's activity changes, or after the time given.
      awaitActive(milliseconds) {
        return new Promise((resolve) => {
          state.activityWaiters.push(resolve);
          setTimeout(resolve, milliseconds);
        });
      },
      fullScreen(on) {
        if (on && !document.fullscreenElement && document.documentElement.requestFullscreen) {
          document.documentElement.requestFullscreen().catch(() => {});
        } else if (!on && document.fullscreenElement) {
          document.exitFullscreen().catch(() => {});
        }
      },
      noteBox(caption, text) {
        boxText.textContent = caption ? caption + ": " + text : "";
      },
      ended: end,
      keepingIn(folder) {
        state.playerFolder = folder;
        showKeptRuns();
      },
      runsKept: storeKeptRuns,
      playerFolder: () => state.playerFolder,
      // Copies of the kept runs to the browser's storage so far, for tests.
      storedRuns: () => state.keptRuns,
      script: script,
      passShown(pass) {
        state.lastPass = pass;
        if (script && script.shots.has(pass)) {
          state.shots[pass] = canvas.toDataURL("image/png");
        }
      },
      lastPass: () => state.lastPass,
      shot: (pass) => state.shots[pass] || null,
      // Game steps so far, for measuring the rate; the program's time in
      // milliseconds over the frames it was measured for.
      frames: () => state.frames,
      busy: () => [state.busy, state.busyFrames],
    },
  };
})();
