// torvalen-sim and the benchmarks under nodejs: SDL's web drivers ask the
// browser's navigator for game controllers, which a nodejs before 21 lacks;
// an empty one has none to offer.
if (typeof navigator === "undefined") {
  globalThis.navigator = {};
}
