import { describe, expect, it } from 'vitest';
import type { Asset, Layout, Slot } from '../../layout';
import type { Preview } from '../state/previews';
import { detailPlace, detailSize, wantsDetail } from './detail';

const slot = (id: string, x: number, y: number, w: number, h: number, zoom = 1): Slot =>
  ({ id, assetId: 'p', x, y, w, h, rotation: 0, zoom, panX: 0, panY: 0, locked: false });
const layout = (slots: Slot[]): Layout =>
  ({ id: 'L', name: 'L', pieces: 0, widthCm: 18, heightCm: 18, borderMm: 0, borderColor: '#fff', slots });
const asset = (width: number, height: number): Asset => ({ id: 'p', name: 'p.jpg', path: 'Media/p.jpg', width, height });
const image = (width: number, height: number): Preview => ({ image: { width, height } as never, url: '' });

// A third of an 18 cm layout, shown 830 pixels across at the zoom given.
const third = slot('a', 0, 0, 1 / 3, 1 / 3);
const shown = (zoom: number) => ({ width: 830 * zoom, height: 830 * zoom });

describe('the close-zoom rendition', () => {
  it.each([
    ['a large photo at 100 %', asset(3000, 2000), third, 1, 1, false],
    ['a large photo at 200 %', asset(3000, 2000), third, 2, 1, true],
    ['a large photo at 400 %', asset(3000, 2000), third, 4, 1, true],
    ['a large photo at 100 % on a screen of twice the density, zoomed in its slot', asset(3000, 2000), slot('a', 0, 0, 1 / 3, 1 / 3, 2), 1, 2, true],
    ['a photo no larger than its preview, at 400 %', asset(600, 400), third, 4, 1, false],
  ])('%s: wanted %s', (_what, photo, s, zoom, ratio, wanted) => {
    const place = detailPlace(layout([s]), s, shown(zoom), ratio)!;
    expect(wantsDetail(place, s, photo, image(512, 341))).toBe(wanted);
  });

  it('is not drawn over a slot that a later slot covers in part, nor for an area of no size', () => {
    const under = slot('a', 0, 0, 0.5, 0.5);
    expect(detailPlace(layout([under, slot('b', 0.4, 0.4, 0.3, 0.3)]), under, shown(4), 1)).toBeNull();
    expect(detailPlace(layout([slot('b', 0.6, 0.6, 0.3, 0.3), under]), under, shown(4), 1)).not.toBeNull();
    const none = slot('a', 0, 0, 0, 0.5);
    expect(detailPlace(layout([none]), none, shown(4), 1)).toBeNull();
  });

  it('holds no more pixels than the rendition gives, and at most 4096 along a side', () => {
    const photo = asset(3000, 2000);
    // 400 %: the area is about 1100 screen pixels, the rendition's 2048 pixels span 1.5 times it.
    const place = detailPlace(layout([third]), third, shown(4), 1)!;
    const size = detailSize(place, third, photo, image(2048, 1365));
    expect(size.width).toBeCloseTo(place.iw * place.scale, -1);
    // Zoomed in its slot as well, the rendition runs out first.
    const close = slot('a', 0, 0, 1 / 3, 1 / 3, 4);
    const limited = detailSize(detailPlace(layout([close]), close, shown(4), 1)!, close, photo, image(2048, 1365));
    expect(limited.width).toBeLessThan(place.iw * place.scale);
    const whole = slot('a', 0, 0, 1, 1);
    const big = detailSize(detailPlace(layout([whole]), whole, shown(16), 2)!, whole, asset(20000, 20000), image(2048, 2048));
    expect(Math.max(big.width, big.height)).toBeLessThanOrEqual(4096);
  });
});
