"use strict";
// The page's frame clock (packaging/web/frame_clock.js) driven by made-up
// frame callbacks: displays of several rates with jitter, skipped callbacks,
// and a hidden tab. The program is modelled as the page runs it: it waits
// for its step, runs for a few milliseconds, and waits again.
//   node tests/web/frame_clock_test.js
const path = require("path");
const { makeFrameClock, FramePeriod } = require(path.join(__dirname, "../../packaging/web/frame_clock.js"));

// Step times over `seconds` of a display at `hz`; callbacks whose index is
// in `skipped`, or whose time falls in `hidden` ([from, to) ms), never come.
function simulate({ hz, seconds, jitter = 0.4, busy = 3, skipped = () => false, hidden = [Infinity, Infinity] }) {
  const clock = makeFrameClock();
  const steps = [];
  let ready = 0;  // when the program next waits
  const count = Math.floor(seconds * hz);
  for (let k = 0; k < count; k++) {
    // A fixed pattern of jitter keeps the test repeatable.
    const time = 1000 + k * (1000 / hz) + jitter * Math.sin(k * 1.7);
    if (skipped(k) || (time >= hidden[0] && time < hidden[1]) || time < ready) {
      continue;
    }
    if (!clock.runsOnFrame(time)) {
      continue;
    }
    clock.stepped(true);
    steps.push(time);
    ready = time + busy;
    // Waiting again, the program may find a step due that had no callback.
    while (clock.runsAtOnce(ready)) {
      clock.stepped(false);
      steps.push(ready);
      ready += busy;
    }
  }
  return steps;
}

// The most steps within any window of `span` ms.
function most(steps, span) {
  let best = 0;
  for (let i = 0, j = 0; i < steps.length; i++) {
    while (steps[i] - steps[j] >= span) {
      j++;
    }
    best = Math.max(best, i - j + 1);
  }
  return best;
}

// How far the steps stray from a 60-a-second grid through the first: a step
// can only run on a callback (or at once after a skipped one), so a step is
// late by up to a callback's period, or early by the slack.
function straying(steps) {
  let worst = 0;
  steps.forEach((t, n) => { worst = Math.max(worst, Math.abs(t - (steps[0] + n * FramePeriod))); });
  return worst;
}

let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  failures += ok ? 0 : 1;
}

const seconds = 20;
const cases = [
  { name: "60 Hz", hz: 60 },
  { name: "75 Hz", hz: 75 },
  { name: "120 Hz", hz: 120 },
  { name: "144 Hz", hz: 144 },
  { name: "240 Hz", hz: 240 },
  { name: "59.94 Hz", hz: 59.94, drifts: true },
  { name: "60 Hz, every 7th callback skipped", hz: 60, skipped: (k) => k % 7 === 3, late: FramePeriod },
  { name: "144 Hz, a slow program (12 ms a step)", hz: 144, busy: 12 },
];
for (const c of cases) {
  const steps = simulate({ seconds, ...c });
  const rate = steps.length / seconds;
  check(Math.abs(rate - 60) <= 0.1, c.name + ": " + rate.toFixed(2) + " steps a second");
  // A display a little slower than 60 Hz falls behind the page's clock by a
  // frame every few seconds, and that step runs at once after the one
  // before: two close steps, never more.
  const burst = c.drifts ? 8 : 7;
  check(most(steps, 100) <= burst, c.name + ": no burst (" + most(steps, 100) + " steps in 100 ms at most)");
  if (!c.drifts) {
    const bound = 1000 / c.hz + (c.late || 0) + (c.busy || 3) + 2;
    check(straying(steps) <= bound, c.name + ": each step on its 1/60 s (off by " + straying(steps).toFixed(1) +
          " ms at most, within " + bound.toFixed(1) + ")");
  }
}

// A hidden tab: no callbacks for 5 s. Nothing is made up on return.
const hiddenFrom = 6000, hiddenTo = 11000;
const steps = simulate({ hz: 60, seconds, hidden: [hiddenFrom, hiddenTo] });
const after = steps.filter((t) => t >= hiddenTo);
check(most(after, 1000) <= 61, "after a hidden tab: at most 61 steps in any second (" + most(after, 1000) + ")");
check(most(after, 100) <= 7, "after a hidden tab: no burst (" + most(after, 100) + " steps in 100 ms at most)");
check(Math.abs(after.filter((t) => t < hiddenTo + 1000).length - 60) <= 1, "after a hidden tab: 60 steps in its first second");

console.log(failures ? failures + " check(s) failed" : "all checks passed");
process.exit(failures ? 1 : 0);
