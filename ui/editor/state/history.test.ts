import { describe, expect, it } from 'vitest';
import { UndoHistory } from './history';

// Walks the history through a list of single-action edits.
function edited(h: UndoHistory, ...texts: string[]): UndoHistory {
  for (const t of texts) h.observe(t);
  return h;
}

describe('UndoHistory', () => {
  it('starts with nothing to undo or redo', () => {
    const h = new UndoHistory('a');
    expect([h.canUndo, h.canRedo]).toEqual([false, false]);
    expect(h.undo('a')).toBeUndefined();
    expect(h.redo('a')).toBeUndefined();
  });

  it('makes every distinct observed text one step and ignores repeats', () => {
    const h = edited(new UndoHistory('2'), '3', '3', '2');
    expect(h.past).toEqual(['2', '3']);
    expect(h.undo('2')).toBe('3');
    expect(h.undo('3')).toBe('2');
    expect(h.undo('2')).toBeUndefined();
  });

  it('folds a group into one step, and a group that ends where it began into none', () => {
    const h = new UndoHistory('z1');
    h.begin('z1');
    edited(h, 'z1.5', 'z2', 'z3');
    expect([h.canUndo, h.canRedo]).toEqual([true, false]);
    h.end('z3');
    expect(h.past).toEqual(['z1']);

    h.begin('z3');
    edited(h, 'z4', 'z3');
    h.end('z3');
    expect(h.past).toEqual(['z1']);
  });

  it('refuses redo while an open group has changed the project', () => {
    const h = edited(new UndoHistory('a'), 'b');
    h.undo('b');
    expect(h.canRedo).toBe(true);
    h.begin('a');
    h.observe('c');
    expect([h.canUndo, h.canRedo]).toEqual([true, false]);
  });

  it('closes an open group before undoing it as one step', () => {
    const h = new UndoHistory('a');
    h.begin('a');
    h.observe('b');
    expect(h.undo('c')).toBe('a');
    expect(h.future).toEqual(['c']);
    expect(h.groupStart).toBeNull();
  });

  it('keeps only the newest 50 steps', () => {
    const h = new UndoHistory('0');
    for (let i = 1; i <= 51; i++) h.observe(String(i));
    let undone = 0;
    let now = '51';
    for (let back = h.undo(now); back !== undefined; back = h.undo(now)) {
      now = back;
      undone++;
    }
    expect([undone, now]).toEqual([50, '1']);
  });

  it.each([
    ['drops the oldest entries beyond the byte budget', 20, ['aaaa', 'bbbb', 'cccc'], ['bbbb', 'cccc']],
    ['keeps the newest entry even when it alone exceeds the budget', 4, ['aaaa', 'bbbbbbbb'], ['bbbbbbbb']],
  ])('%s', (_name, maxBytes, texts, past) => {
    // Two bytes per UTF-16 unit: "aaaa" counts 8.
    const h = new UndoHistory(texts[0], 50, maxBytes);
    edited(h, ...texts.slice(1), 'now');
    expect(h.past).toEqual(past);
  });

  it('empties the future on a new edit after an undo', () => {
    const h = edited(new UndoHistory('a'), 'b', 'c');
    h.undo('c');
    expect(h.canRedo).toBe(true);
    h.observe('d');
    expect([h.canRedo, h.future]).toEqual([false, []]);
    expect(h.redo('d')).toBeUndefined();
  });

  it('tests stored snapshots but not the current one', () => {
    const h = edited(new UndoHistory('old'), 'mid');
    h.undo('mid');
    h.begin('old');
    h.observe('now');
    const seen: string[] = [];
    h.someSnapshot((s) => { seen.push(s); return false; });
    expect(seen.sort()).toEqual(['mid', 'old']);
  });
});
