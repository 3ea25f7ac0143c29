// torvalen-sim and the benchmarks under nodejs, on SDL's web drivers.
// - Game controllers: SDL asks the browser's navigator, which a nodejs before
//   21 lacks; an empty one has none to offer.
// - Sound: the headless runner opens the page's sound device here (SDL's
//   dummy device needs a thread, which this build has not), on an audio
//   context that never asks for sound: the mixer opens and loads as on the
//   desktop, and nothing is heard, as with the dummy device.
if (typeof navigator === "undefined") {
  globalThis.navigator = {};
}
if (typeof AudioContext === "undefined") {
  globalThis.AudioContext = class {
    constructor() {
      this.sampleRate = 44100;
      this.state = "running";
      this.currentTime = 0;
      this.destination = {};
    }
    createScriptProcessor() {
      return { connect() {}, disconnect() {}, onaudioprocess: null };
    }
    resume() {
      return Promise.resolve();
    }
    suspend() {
      return Promise.resolve();
    }
    close() {
      return Promise.resolve();
    }
  };
  // SDL's device listens on the document for the first key or click.
  if (typeof document === "undefined") {
    globalThis.document = { getElementById: () => null, addEventListener() {}, removeEventListener() {} };
  }
}
