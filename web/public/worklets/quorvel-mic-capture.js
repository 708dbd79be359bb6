// The microphone's first input as mono blocks of 100 ms, posted to the page with their storage
// handed over. Runs on the audio thread until it is disconnected; it has no outputs.
class QuorvelMicCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.length = Math.round(sampleRate / 10);
    this.block = new Float32Array(this.length);
    this.filled = 0;
  }

  process(inputs) {
    const channels = inputs[0];
    if (!channels || channels.length === 0) return true;
    const frames = channels[0].length;
    const count = channels.length;
    for (let f = 0; f < frames; f++) {
      let sum = 0;
      for (let c = 0; c < count; c++) sum += channels[c][f];
      this.block[this.filled++] = sum / count;
      if (this.filled === this.length) {
        this.port.postMessage(this.block, [this.block.buffer]);
        this.block = new Float32Array(this.length);
        this.filled = 0;
      }
    }
    return true;
  }
}

registerProcessor('quorvel-mic-capture', QuorvelMicCapture);
