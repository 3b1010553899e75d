import { describe, expect, it } from 'vitest';
import { commitExportBleed, exportBleedMm } from './bleed';

describe('the Bleed field', () => {
  it.each([
    ['3', 3], ['2.25', 2.3], ['', 0], ['-1', 0], ['12', 5], ['0', 0],
  ])('commits %j as %d mm', (entry, mm) => {
    expect(commitExportBleed(entry)).toBe(mm);
    expect(exportBleedMm.value).toBe(mm);
  });

  it('keeps the last value for text that is no number', () => {
    commitExportBleed('1.5');
    expect(commitExportBleed('abc')).toBe(1.5);
  });
});
