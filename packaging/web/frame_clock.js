"use strict";
// The page's frame clock: when the game's next step is due. One step per
// 1/60 s of the page's clock, on the browser's frame callback, whatever the
// display's rate (60, 120, 144 Hz...): the due time advances by exactly
// 1/60 s, so the rate does not drift. A step whose callback never came (the
// browser skipped a frame) runs at once when the program next waits, one in
// a row at most. Far behind (a hidden tab came back), the clock starts afresh
// from the callback's time: no burst of steps makes up the time away.
// page.js drives it; tests/web/frame_clock_test.js drives it with made-up
// callback times.
(function (exports) {
  const FramePeriod = 1000 / 60;
  // A frame callback this early still counts as on time (display jitter).
  const FrameSlack = 2;
  // Further behind than this, the clock restarts rather than catching up.
  const MostBehind = 4 * FramePeriod;

  exports.FramePeriod = FramePeriod;
  exports.makeFrameClock = function () {
    let due = null;  // when the next step is due, by the page's clock
    let caughtUp = false;  // the last step ran without a frame callback
    return {
      // The program waits at `now`: true when the step that was due has had
      // no callback and runs at once.
      runsAtOnce(now) {
        return due !== null && !caughtUp && now >= due && now - due <= MostBehind;
      },
      // A frame callback at `time`: true when the step runs on it.
      runsOnFrame(time) {
        if (due === null || time - due > MostBehind) {
          due = time;
        }
        return time >= due - FrameSlack;
      },
      // A step ran, on a callback or at once.
      stepped(onFrame) {
        caughtUp = !onFrame;
        due += FramePeriod;
      },
    };
  };
})(typeof module !== "undefined" ? module.exports : (window.TorvalenFrameClock = {}));
