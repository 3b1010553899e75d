import { describe, expect, it } from 'vitest';
import type { Asset, Layout, Slot } from '../../layout';
import { exportFits, highestFittingDpi, preflightProblems, preflightQuestion, uncoveredShare } from './preflight';

const slot = (id: string, x: number, y: number, w: number, h: number, assetId: string | null = 'big'): Slot => ({
  id, assetId, x, y, w, h, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false,
});
const layout = (slots: Slot[], size: Partial<Layout> = {}): Layout => ({
  id: 'L', name: 'Beach', pieces: 49, widthCm: 18, heightCm: 18, borderMm: 2, borderColor: '#ffffff', slots, ...size,
});
const asset = (id: string, width: number, height: number): Asset => ({ id, name: `${id}.jpg`, path: `Media/${id}.jpg`, width, height });
const assets = [asset('big', 6000, 6000), asset('small', 400, 300)];
const halves = [slot('a', 0, 0, 0.5, 1), slot('b', 0.5, 0, 0.5, 1)];

describe('uncovered share', () => {
  it.each([
    ['no slots', [], 1],
    ['a full tiling', halves, 0],
    ['overlapping slots count once', [slot('a', 0, 0, 0.75, 1), slot('b', 0.25, 0, 0.75, 1)], 0],
    ['a gap in the middle', [slot('a', 0, 0, 0.4, 1), slot('b', 0.6, 0, 0.4, 1)], 0.2],
    ['a slot reaching outside counts inside only', [slot('a', -0.5, -0.5, 1, 1)], 0.75],
    ['a slot inside another', [slot('a', 0, 0, 1, 0.5), slot('b', 0.1, 0.1, 0.2, 0.2)], 0.5],
  ])('%s', (_what, slots, share) => {
    expect(uncoveredShare(slots)).toBeCloseTo(share, 9);
  });
});

describe('export size', () => {
  it.each([
    // 18 cm at 600 DPI is 4252 pixels: 18 MP fits. 100 cm at 311 DPI is 12244 pixels,
    // 149.9 MP; at 312 DPI 12283 pixels, 150.9 MP.
    [18, 18, 600, true, 600],
    [100, 100, 311, true, 311],
    [100, 100, 312, false, 311],
    [600, 1, 300, false, 277],
  ])('%s × %s cm at %s DPI fits: %s; highest that fits %s', (w, h, dpi, fits, best) => {
    expect(exportFits({ widthCm: w, heightCm: h }, dpi)).toBe(fits);
    expect(highestFittingDpi({ widthCm: w, heightCm: h })).toBe(best);
  });
});

describe('before an export', () => {
  it.each([
    ['a full layout of sharp photos', halves, 300, new Map<string, 'missing' | 'unreadable'>(), []],
    ['empty slots and a gap', [slot('a', 0, 0, 0.4, 1, null), slot('b', 0.6, 0, 0.4, 1, null)], 300, new Map<string, 'missing' | 'unreadable'>(), [
      '2 slots have no photo.',
      '20 % of the puzzle is covered by no slot and prints as the border colour.',
    ]],
    ['a new layout', [], 300, new Map<string, 'missing' | 'unreadable'>(), ['100 % of the puzzle is covered by no slot and prints as the border colour.']],
    ['a small photo in a large slot', [slot('a', 0, 0, 0.5, 1, 'small'), slot('b', 0.5, 0, 0.5, 1)], 300, new Map<string, 'missing' | 'unreadable'>(), [
      '1 slot prints below 150 DPI (lowest 43 DPI).',
    ]],
    ['a photo whose file is gone', halves, 300, new Map([['big', 'missing' as const]]), ['Photo missing: big.jpg.']],
    ['a gone photo and a damaged one', [slot('a', 0, 0, 0.5, 1, 'small'), slot('b', 0.5, 0, 0.5, 1)], 300,
      new Map([['big', 'unreadable' as const], ['small', 'missing' as const]]), [
        '1 slot prints below 150 DPI (lowest 43 DPI).',
        'Photo missing: small.jpg.',
        'Photo cannot be read: big.jpg.',
      ]],
  ])('%s', (_what, slots, dpi, unreadable, expected) => {
    expect(preflightProblems(layout(slots), assets, dpi, unreadable)).toEqual(expected);
  });

  it('names the highest DPI that fits when the export is over the limit', () => {
    expect(preflightProblems(layout(halves, { widthCm: 100, heightCm: 100 }), assets, 600)).toEqual([
      'At 600 DPI the export is 558 megapixels, over the 150 megapixel limit; 311 DPI is the highest that fits.',
    ]);
  });

  it('asks one question listing every problem', () => {
    expect(preflightQuestion('Beach', ['2 slots have no photo.', 'Photo missing: a.jpg.'])).toBe(
      'Before exporting “Beach”:\n• 2 slots have no photo.\n• Photo missing: a.jpg.',
    );
  });
});
