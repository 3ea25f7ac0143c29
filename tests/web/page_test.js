"use strict";
// The web page in Debian's chromium, headless, driven by keys as a player
// would: tests/web/page_test.sh serves the page and runs this.
//   node page_test.js URL URL_WITHOUT_DATA TITLE_PNG SHOTS_DIR SEED KEYS PASSES REFERENCE_DIR SIM PLAY_DIR
// URL serves the unpacked web package, URL_WITHOUT_DATA the same without
// data.dat (another origin, so another one-copy lock). Pictures of each stage
// go to SHOTS_DIR for a person to look at. The page's test-only query runs
// SEED and the key script KEYS; the canvas at each of PASSES (P,P,...) must
// be REFERENCE_DIR/P.png, torvalen-sim's frame. The run the page kept, saved
// by its button, must replay in this machine's torvalen-sim SIM (started in
// PLAY_DIR) to the score it ended with; a later visit finds it kept, and
// the page shows it when it is opened to watch.
const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

const [url, urlWithoutData, titlePng, shots, seed, keys, passes, referenceDir, sim, playDir] = process.argv.slice(2);
const Question = "フルスクリーンモードで起動しますか?";
const LoadFailure = "data.datの読み込みに失敗しました";
const AnotherTab = "already running in another tab";

let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) {
    failures++;
  }
}

// A rate by the page's clock is judged unless the machine is loaded past
// twice its cores (other builds running), where the browser itself misses
// frames, which says nothing of the page; the browser and this test keep
// about one core busy themselves. The rate is still shown. No step while
// paused, and no burst, are judged always.
function checkRate(measured, tolerance, what) {
  const load = os.loadavg()[0], cores = os.cpus().length;
  if (load > 2 * cores) {
    console.log("     " + what + " at " + measured.toFixed(2) + " a second: not judged, the load is " +
                load.toFixed(1) + " on " + cores + " cores");
    return;
  }
  check(Math.abs(measured - 60) <= tolerance, what + " at " + measured.toFixed(2) + " a second");
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Pages whose console reported an error, by name.
function watch(page, name, errors) {
  page.on("console", (message) => {
    if (message.type() === "error") {
      errors.push(name + ": " + message.text());
    }
  });
  page.on("pageerror", (error) => errors.push(name + ": " + error.message));
}

async function waitFor(page, test, what, seconds = 30) {
  try {
    await page.waitForFunction(test, { timeout: seconds * 1000, polling: 50 });
    return true;
  } catch (error) {
    console.log("     (gave up waiting for " + what + ")");
    return false;
  }
}

// A key held for a few frames: the game reads the keys' state once a frame,
// and a press and release between two frames would go unseen, as on the
// desktop.
async function hold(page, key) {
  await page.keyboard.down(key);
  await sleep(150);
  await page.keyboard.up(key);
}

const frames = (page) => page.evaluate(() => [Module.page.frames(), performance.now()]);

// Game steps a second over the given time, by the page's clock.
async function rate(page, seconds) {
  const [f0, t0] = await frames(page);
  await sleep(seconds * 1000);
  const [f1, t1] = await frames(page);
  return (f1 - f0) / ((t1 - t0) / 1000);
}

// Pixels of a picture that differ from the one in a PNG file, or -1 when
// the sizes differ. The picture is the canvas, or a data URL the page kept.
async function differingPixels(page, png, kept = null) {
  const data = "data:image/png;base64," + fs.readFileSync(png).toString("base64");
  return page.evaluate(async (data, kept) => {
    const pixels = async (source) => {
      const picture = new Image();
      picture.src = source;
      await picture.decode();
      const context = new OffscreenCanvas(picture.width, picture.height).getContext("2d");
      context.drawImage(picture, 0, 0);
      return context.getImageData(0, 0, picture.width, picture.height);
    };
    const canvas = document.getElementById("canvas");
    const reference = await pixels(data);
    const shown = kept ? await pixels(kept) : canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    if (reference.width !== shown.width || reference.height !== shown.height) {
      return -1;
    }
    const want = reference.data, have = shown.data;
    let count = 0;
    for (let i = 0; i < want.length; i += 4) {
      if (want[i] !== have[i] || want[i + 1] !== have[i + 1] || want[i + 2] !== have[i + 2]) {
        count++;
      }
    }
    return count;
  }, data, kept);
}

const boxSays = (text) => `document.getElementById("box-text").textContent.includes(${JSON.stringify(text)})`;
const endedSays = (text) =>
  `!document.getElementById("ended").hidden && document.getElementById("ended-text").textContent.includes(${JSON.stringify(text)})`;

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "torvalen-chromium-"));
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--user-data-dir=" + profile],
    defaultViewport: { width: 1280, height: 960 },
  });
  const errors = [];
  try {
    const page = await browser.newPage();
    watch(page, "page", errors);
    const started = Date.now();
    await page.goto(url);
    check(await waitFor(page, boxSays(Question), "the question"), "the start-up question is shown");
    await page.screenshot({ path: path.join(shots, "question.png") });
    await page.keyboard.press("KeyN");
    check(await waitFor(page, "Module.page.frames() > 10", "the title"), "answered No by a key, the game runs");
    console.log("     title after " + (Date.now() - started) + " ms from navigation");
    await sleep(500);
    check(await differingPixels(page, titlePng) === 0, "the canvas shows the title picture");
    await page.screenshot({ path: path.join(shots, "title.png") });
    check(await page.evaluate(() => Module.SDL2.audioContext && Module.SDL2.audioContext.state) === "running",
          "sound runs after the first key");

    await hold(page, "Enter");
    await sleep(1000);
    const busy = () => page.evaluate(() => Module.page.busy());
    const [busy0, measured0] = await busy();
    const tasks0 = (await page.metrics()).TaskDuration;
    const frames0 = (await frames(page))[0];
    const playing = await rate(page, 10);
    const [busy1, measured1] = await busy();
    const tasks1 = (await page.metrics()).TaskDuration;
    const frames1 = (await frames(page))[0];
    checkRate(playing, 1, "ten seconds of play: game frames");
    console.log("     the program's time per frame in play: " +
                ((busy1 - busy0) / (measured1 - measured0)).toFixed(2) + " ms on average; the page's main thread busy " +
                ((tasks1 - tasks0) * 1000 / (frames1 - frames0)).toFixed(2) + " ms a frame");
    await page.screenshot({ path: path.join(shots, "play.png") });

    // The canvas loses the keys: the game stands still until it has them again.
    await page.evaluate(() => document.getElementById("canvas").blur());
    await sleep(300);
    check(await rate(page, 1) === 0, "no game step while the canvas has no focus");
    check(await page.evaluate(() => !document.getElementById("paused").hidden), "the page says it is paused");
    await page.screenshot({ path: path.join(shots, "paused.png") });
    await page.click("#paused");
    await sleep(300);
    checkRate(await rate(page, 1), 2, "clicked, the game goes on");

    // Another tab in front hides this one: no step runs, and none are made
    // up on return.
    const other = await browser.newPage();
    await other.bringToFront();
    await sleep(300);
    const hidden = await page.evaluate(() => document.visibilityState === "hidden");
    check(hidden, "a tab in front hides the game's");
    if (hidden) {
      check(await rate(page, 1) === 0, "no game step while the tab is hidden");
    }
    await other.close();
    await page.bringToFront();
    await page.focus("#canvas");
    await sleep(300);
    const back = await rate(page, 1);
    check(back <= 62, "back in front, no burst of steps (" + back.toFixed(1) + " in its first second)");
    checkRate(back, 2, "back in front, the game goes on");

    // A second tab of the same profile refuses, after its question.
    const second = await browser.newPage();
    watch(second, "second tab", errors);
    await second.goto(url);
    check(await waitFor(second, boxSays(Question), "the second tab's question"), "a second tab asks its question");
    await second.keyboard.press("KeyN");
    check(await waitFor(second, endedSays(AnotherTab), "the second tab's refusal"),
          "a second tab says the game runs in another and stops");
    await second.screenshot({ path: path.join(shots, "second-tab.png") });
    await second.close();

    await page.bringToFront();
    await page.focus("#canvas");
    await hold(page, "Escape");
    check(await waitFor(page, endedSays("ended"), "the end"), "Escape ends the game, and the page offers another");
    await page.screenshot({ path: path.join(shots, "ended.png") });
    await page.close();

    // The test-only query: torvalen-sim's frames, pass for pass.
    const scripted = await browser.newPage();
    watch(scripted, "scripted", errors);
    const query = "?test-seed=" + seed + "&test-keys=" + encodeURIComponent(keys) + "&test-shots=" + passes;
    await scripted.goto(url + query);
    check(await waitFor(scripted, boxSays(Question), "the scripted run's question"), "scripted run: the question");
    await scripted.keyboard.press("KeyN");
    const last = Math.max(...passes.split(",").map(Number));
    check(await waitFor(scripted, "Module.page.lastPass() >= " + last, "pass " + last), "scripted run: pass " + last);
    for (const pass of passes.split(",")) {
      const kept = await scripted.evaluate((pass) => Module.page.shot(Number(pass)), pass);
      const differing = kept ? await differingPixels(scripted, path.join(referenceDir, pass + ".png"), kept) : -2;
      check(differing === 0, "scripted run: pass " + pass + " shows torvalen-sim's frame" +
            (differing ? " (" + (differing === -2 ? "not kept" : differing + " pixels differ") + ")" : ""));
    }
    await scripted.screenshot({ path: path.join(shots, "scripted.png") });

    // The scripted run plays on without keys until its lives are gone; the
    // page stores it, and its button saves it as a file.
    check(await waitFor(scripted, "Module.page.storedRuns() >= 1", "the run to end and be stored", 90),
          "scripted run: ended and stored in the browser");
    await scripted.screenshot({ path: path.join(shots, "scripted-result.png") });
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "torvalen-downloads-"));
    const cdp = await scripted.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await scripted.click("#save-last");
    const saved = path.join(downloads, "torvalen-last.replay");
    for (let i = 0; i < 100 && !fs.existsSync(saved); i++) {
      await sleep(100);
    }
    check(fs.existsSync(saved), "the last run is saved as a file by its button");
    const pageScore = await scripted.evaluate(() => {
      const bytes = Module.FS.readFile(Module.page.playerFolder() + "/last.replay");
      return new DataView(bytes.buffer, bytes.byteOffset).getUint32(16, true);
    });
    await scripted.close();
    if (fs.existsSync(saved)) {
      const replayed = childProcess.spawnSync(sim, ["--replay", saved], { cwd: playDir, encoding: "utf8" });
      const said = (replayed.stdout || "").trim();
      check(replayed.status === 0 && said.includes("score=" + pageScore + " "),
            "the page's run replays on this machine to its score " + pageScore + " (" + said + ")");
    }

    // Another visit: the run is still kept, and opened as a file it is shown.
    const again = await browser.newPage();
    watch(again, "another visit", errors);
    await again.goto(url);
    check(await waitFor(again, boxSays(Question), "the question on another visit"), "another visit: the question");
    await again.keyboard.press("KeyY");
    check(await waitFor(again, "Module.page.frames() > 10", "the title on another visit"), "another visit: the title");
    check(await again.evaluate(() => document.fullscreenElement !== null), "answered Yes by a key, the page is full screen");
    await again.screenshot({ path: path.join(shots, "full-screen.png") });
    await again.evaluate(() => document.exitFullscreen());
    check(await again.evaluate(() => !document.getElementById("save-best").disabled &&
                               Module.FS.readdir(Module.page.playerFolder()).includes("best.score")),
          "another visit: the best run and score are still kept");
    if (fs.existsSync(saved)) {
      const [chooser] = await Promise.all([again.waitForFileChooser(), again.click("#watch")]);
      await Promise.all([again.waitForNavigation(), chooser.accept([saved])]);
      check(await waitFor(again, boxSays(Question), "the question before the replay"), "watching: the question");
      await again.keyboard.press("KeyN");
      check(await waitFor(again, "Module.page.frames() > 300", "the replay to play"), "watching: the replay runs");
      check(await differingPixels(again, titlePng) > 0, "watching: the replay has left the title by itself");
      await again.screenshot({ path: path.join(shots, "watching.png") });
      await again.focus("#canvas");
      await hold(again, "Escape");
      check(await waitFor(again, endedSays("replay has ended"), "the replay's end"), "watching: Escape ends the replay");
      // A file that is no replay is refused whole, with the reason.
      const junk = path.join(downloads, "junk.replay");
      fs.writeFileSync(junk, Buffer.from("\x89TVR\r\n\x1a\n this is not a run", "latin1"));
      const [junkChooser] = await Promise.all([again.waitForFileChooser(), again.click("#watch")]);
      await Promise.all([again.waitForNavigation(), junkChooser.accept([junk])]);
      check(await waitFor(again, boxSays("Cannot play the replay"), "the refusal"), "a file that is no replay is refused");
      await again.keyboard.press("Enter");
      check(await waitFor(again, endedSays("could not be shown"), "the page's word"), "the page says the replay could not be shown");
    }
    await again.close();
    fs.rmSync(downloads, { recursive: true, force: true });

    const missing = await browser.newPage();
    await missing.goto(urlWithoutData);
    check(await waitFor(missing, boxSays(Question), "the question without data.dat"), "without data.dat: the question");
    await missing.keyboard.press("KeyN");
    check(await waitFor(missing, boxSays(LoadFailure), "the load failure"), "without data.dat: the load-failure box");
    await missing.screenshot({ path: path.join(shots, "no-data.png") });
    await missing.close();
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  check(errors.length === 0, "no console error on the game's pages" + (errors.length ? ":\n  " + errors.join("\n  ") : ""));
  console.log(failures ? failures + " check(s) failed" : "all checks passed");
  process.exit(failures ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
