// Relative times, day labels and the date filter's ranges. No DOM, no host.
import { translate } from './i18n.js';

export const DAY_MS = 86400000;

export const formatters = {};
export function fmt(lang, kind) {
  var key = lang + kind;
  if (!formatters[key]) {
    var locale = lang === 'tl' ? 'fil-PH' : 'en-US';
    var opts = kind === 'clock' ? { hour: 'numeric', minute: '2-digit' }
      : kind === 'day' ? { month: 'short', day: 'numeric' }
        : { weekday: 'short', month: 'short', day: 'numeric' };
    // Formatting is slow next to drawing; the same times recur every render.
    var f = new Intl.DateTimeFormat(locale, opts);
    var memo = new Map();
    formatters[key] = {
      format: function (time) {
        var text = memo.get(time);
        if (text === undefined) {
          if (memo.size > 5000) memo.clear();
          text = f.format(time);
          memo.set(time, text);
        }
        return text;
      }
    };
  }
  return formatters[key];
}

export function startOfDay(now) {
  var d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function roundHalfUp(x) { return Math.floor(x + 0.5); }

export function ago(time, now, lang, withDay) {
  var s = Math.max(0, roundHalfUp((now - time) / 1000));
  if (s < 45) return translate(lang, 'justNow');
  var m = roundHalfUp(s / 60);
  if (m < 60) return translate(lang, 'minAgo', { n: m });
  var today = startOfDay(now);
  if (time >= today) return translate(lang, 'hrAgo', { n: roundHalfUp(m / 60) });
  var clock = fmt(lang, 'clock').format(time);
  if (!withDay) return clock;
  var day = time >= today - DAY_MS ? translate(lang, 'yesterday') : fmt(lang, 'day').format(time);
  return day + ', ' + clock;
}

export function dayLabel(time, now, lang) {
  var today = startOfDay(now);
  if (time >= today) return translate(lang, 'today');
  if (time >= today - DAY_MS) return translate(lang, 'yesterday');
  return fmt(lang, 'weekday').format(time);
}

// "YYYY-MM-DD" from a date input, as local midnight.
export function localMidnight(value) {
  var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value || '');
  if (!m) return null;
  return new Date(+m[1], +m[2] - 1, +m[3]).getTime();
}

export function dateRange(filter, now) {
  var today = startOfDay(now);
  var none = [-Infinity, Infinity];
  switch (filter.mode) {
    case 'today': return [today, Infinity];
    case 'yesterday': return [today - DAY_MS, today];
    case '7d': return [today - 6 * DAY_MS, Infinity];
    case 'month': {
      var d = new Date(now);
      return [new Date(d.getFullYear(), d.getMonth(), 1).getTime(), Infinity];
    }
    case 'custom': {
      var from = localMidnight(filter.from);
      var to = localMidnight(filter.to);
      return [from === null ? -Infinity : from, to === null ? Infinity : to + DAY_MS];
    }
    default: return none;
  }
}

export function dateFilterLabel(filter, lang) {
  if (filter.mode === 'custom') {
    var part = function (v) {
      var t = localMidnight(v);
      return t === null ? '…' : fmt(lang, 'day').format(t);
    };
    return part(filter.from) + ' – ' + part(filter.to);
  }
  var keys = { today: 'today', yesterday: 'yesterday', '7d': 'last7', month: 'thisMonth' };
  return translate(lang, keys[filter.mode] || 'dateAll');
}

// Eight typed digits, month, day and year as a date field shows them in both
// languages (mm/dd/yyyy), as the field's value ("YYYY-MM-DD"); null when they
// name no day.
export function typedDate(digits) {
  var m = /^(\d{2})(\d{2})(\d{4})$/.exec(digits);
  if (!m) return null;
  var month = +m[1], day = +m[2], year = +m[3];
  var d = new Date(year, month - 1, day);
  if (year < 1 || d.getFullYear() !== year || d.getMonth() !== month - 1 || d.getDate() !== day) return null;
  return m[3] + '-' + m[1] + '-' + m[2];
}
