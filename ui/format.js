// Numbers as the page shows them: byte counts, transfer speeds and durations, in the units of
// the page's language.

import { currentLanguage, t } from './i18n.js';

const UNITS = {
  fr: ['o', 'Ko', 'Mo', 'Go', 'To'],
  en: ['B', 'KB', 'MB', 'GB', 'TB'],
};

// Divides by 1024 while a larger unit remains, so the number never reads 1024 or more except in
// the last unit; one decimal above the byte.
function scaled(bytes, lang) {
  const units = UNITS[lang] ?? UNITS.fr;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return { number: unit === 0 ? String(value) : value.toFixed(1), unit: units[unit] };
}

// A byte count, "1.5 Ko" in French and "1.5 KB" in English.
export function fmtBytes(bytes, lang = currentLanguage()) {
  const { number, unit } = scaled(bytes, lang);
  return `${number} ${unit}`;
}

// A speed in bytes per second, "12.3 Mo/s" in French and "12.3 MB/s" in English.
export function fmtSpeed(bytesPerSecond, lang = currentLanguage()) {
  const { number, unit } = scaled(Math.max(0, Math.round(bytesPerSecond)), lang);
  return `${number} ${unit}/s`;
}

// A duration rounded for reading while it counts down: seconds under a minute (by fives above
// ten), minutes and seconds under ten minutes, minutes under an hour, then hours and minutes.
export function fmtDuration(seconds) {
  const total = Math.max(0, Math.ceil(seconds));
  if (total < 10) return t('time.s', { s: total });
  if (total < 60) return t('time.s', { s: Math.ceil(total / 5) * 5 });
  if (total < 600) {
    const minutes = Math.floor(total / 60);
    const rest = total % 60;
    return rest === 0 ? t('time.min', { m: minutes }) : t('time.minS', { m: minutes, s: String(rest).padStart(2, '0') });
  }
  const minutes = Math.ceil(total / 60);
  if (minutes < 60) return t('time.min', { m: minutes });
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? t('time.h', { h: hours }) : t('time.hMin', { h: hours, m: String(rest).padStart(2, '0') });
}
