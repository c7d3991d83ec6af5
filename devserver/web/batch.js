// Many items at once: one note follows the whole batch and sums it up at its end. Each item is a
// command of its own, so the Activity tab keeps every item's outcome.
import { api } from './api.js';
import { enc, formatCount } from './dom.js';
import { followUp } from './commands.js';
import { app } from './model.js';
import { toast } from './toasts.js';

// How many items of a batch are under way at once; the device runs its file commands in order anyway.
const IN_FLIGHT = 4;

// Queues a command and follows it without a note of its own; gives its result or throws.
export async function runQuiet(device, type, payload) {
  const queued = await api('POST', '/api/admin/devices/' + enc(device.id) + '/commands', { type, payload });
  const finished = await followUp(device, queued, null);
  return finished.result || {};
}

// Runs `step(item)` for every item, a few at a time. `texts`: working (the note while it runs),
// done(count) when every item went well, partial(done, total) when some failed, and failed(item)
// for the name of a failed item. Gives { done, failures }.
export async function runBatch(items, step, texts, { inFlight = IN_FLIGHT } = {}) {
  const total = items.length;
  const note = toast({ title: texts.working, detail: total > 1 ? '0 of ' + total : '', spinner: true, progress: total > 1 ? 0 : null });
  const failures = [];
  let next = 0;
  let finished = 0;
  async function worker() {
    while (next < total) {
      const item = items[next];
      next += 1;
      try {
        await step(item);
      } catch (error) {
        failures.push({ item, error });
      }
      finished += 1;
      if (total > 1) note.update({ detail: finished + ' of ' + total, progress: finished / total });
    }
  }
  await Promise.all(Array.from({ length: Math.min(inFlight, total) }, worker));
  const done = total - failures.length;
  if (!failures.length) {
    note.update({ title: texts.done(done), detail: texts.doneDetail || '', kind: 'good', spinner: false, progress: null, timeout: 6000 });
  } else {
    const first = failures[0];
    const more = failures.length > 1 ? ' (and ' + formatCount(failures.length - 1, 'other', 'others') + ': see the Activity tab)' : '';
    note.update({ title: total === 1 ? texts.failed(first.item) : texts.partial(done, total),
      detail: (total === 1 ? '' : texts.failed(first.item) + ': ') + first.error.message + more,
      kind: 'bad', spinner: false, progress: null, timeout: 15000 });
  }
  app.scheduleRefresh();
  return { done, failures };
}
