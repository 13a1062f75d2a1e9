// The import's pace: speed and time remaining from the bytes copied over the last ten seconds,
// and the percentage for the window's title.

import { fmtDuration, fmtSpeed } from './format.js';
import { t } from './i18n.js';

export const WINDOW_MS = 10_000;
// Before this much of the run was seen, a speed mostly measures the start-up (the scan, the first
// file's open) and would promise a wrong end.
export const SETTLE_MS = 3_000;

export const APP_TITLE = 'Pictavor';

export class SpeedMeter {
  constructor() {
    this.samples = [];
    this.startedAt = null;
  }

  reset() {
    this.samples = [];
    this.startedAt = null;
  }

  // Records the bytes done at `now` (milliseconds); bytes going back (a new run) start afresh.
  add(now, doneBytes) {
    const last = this.samples.at(-1);
    if (last && doneBytes < last.bytes) this.reset();
    this.startedAt ??= now;
    this.samples.push({ at: now, bytes: doneBytes });
    // Keep one sample at or before the window's start, so the window is always ten seconds wide.
    while (this.samples.length > 2 && this.samples[1].at <= now - WINDOW_MS) this.samples.shift();
  }

  // Bytes per second over the window, or null while it means nothing yet.
  speed() {
    if (this.samples.length < 2) return null;
    const first = this.samples[0];
    const last = this.samples.at(-1);
    if (last.at - this.startedAt < SETTLE_MS || last.at <= first.at) return null;
    const from = Math.max(first.at, last.at - WINDOW_MS);
    // The first sample may lie before the window: count its bytes as spread evenly up to the next.
    let bytes = last.bytes - first.bytes;
    if (from > first.at) {
      const second = this.samples[1];
      const share = (second.at - from) / (second.at - first.at);
      bytes = last.bytes - second.bytes + (second.bytes - first.bytes) * share;
    }
    const seconds = (last.at - from) / 1000;
    if (bytes <= 0) return null;
    return bytes / seconds;
  }

  // Seconds left for `remainingBytes` at the current speed, or null.
  remaining(remainingBytes) {
    const speed = this.speed();
    return speed === null ? null : remainingBytes / speed;
  }
}

// "12.3 MB/s · about 2 min left", or '' while there is no meaningful speed.
export function rateText(meter, doneBytes, totalBytes) {
  const speed = meter.speed();
  if (speed === null) return '';
  const parts = [fmtSpeed(speed)];
  if (totalBytes > doneBytes) parts.push(t('eta', { time: fmtDuration((totalBytes - doneBytes) / speed) }));
  return parts.join(' \u00b7 ');
}

// The window's title during an import: "42 % — Pictavor".
export function progressTitle(doneBytes, totalBytes) {
  const percent = totalBytes > 0 ? Math.floor((doneBytes / totalBytes) * 100) : 0;
  return `${Math.min(100, percent)} % \u2014 ${APP_TITLE}`;
}
