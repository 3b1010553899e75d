import { describe, expect, test } from 'vitest';
import { placePhoto, slotPixelRect } from './geometry';
import { createLayout, createProject, createSlot, duplicateLayout, puzzleSizeLabel, puzzleSizes } from './records';

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('new records', () => {
  test('a new project has one default layout and no assets', () => {
    const project = createProject();
    expect(project.version).toBe(1);
    expect(project.assets).toEqual([]);
    expect(project.layouts).toHaveLength(1);
    const layout = project.layouts[0];
    expect(layout.id).toMatch(uuid);
    expect(layout).toMatchObject({ name: 'Layout 1', pieces: 49, widthCm: 18, heightCm: 18, borderMm: 2, borderColor: '#ffffff', slots: [] });
    // Same keys in file order, so the editor's JSON text matches the core's.
    expect(Object.keys(layout)).toEqual(['id', 'name', 'pieces', 'widthCm', 'heightCm', 'borderMm', 'borderColor', 'slots']);
  });

  test('a new slot shows its photo uncropped and unlocked, with a fresh id', () => {
    const a = createSlot({ id: 'photo' }, 0.1, 0.2, 0.3, 0.4);
    const b = createSlot({ id: 'photo' }, 0.1, 0.2, 0.3, 0.4);
    expect(a).toMatchObject({ assetId: 'photo', x: 0.1, y: 0.2, w: 0.3, h: 0.4, rotation: 0, zoom: 1, panX: 0, panY: 0, locked: false });
    expect(a.id).toMatch(uuid);
    expect(a.id).not.toBe(b.id);
  });

  test('puzzle sizes are offered in landscape form, in order', () => {
    expect(puzzleSizes.map(puzzleSizeLabel)).toEqual([
      '49 pieces · 18 × 18 cm',
      '100 pieces · 49 × 36 cm',
      '200 pieces · 49 × 36 cm',
      '500 pieces · 49 × 36 cm',
      '1000 pieces · 70 × 50 cm',
      '2000 pieces · 98 × 75 cm',
    ]);
  });
});

describe('duplicateLayout', () => {
  test('copies get fresh ids, keep slot order and fields, and take the first free name', () => {
    const layout = { ...createLayout(), name: 'Summer' };
    layout.slots.push(createSlot({ id: 'a' }, 0, 0, 0.5, 1), createSlot({ id: 'b' }, 0.5, 0, 0.5, 1));
    const layouts = [layout];
    const first = duplicateLayout(layout, layouts);
    layouts.push(first);
    const second = duplicateLayout(layout, layouts);
    expect(first.name).toBe('Summer copy');
    expect(second.name).toBe('Summer copy 2');
    expect(first.id).not.toBe(layout.id);
    expect(first.slots.map((s) => s.assetId)).toEqual(['a', 'b']);
    expect(first.slots.map((s) => s.id)).not.toContain(layout.slots[0].id);
    expect({ ...first.slots[1], id: '' }).toEqual({ ...layout.slots[1], id: '' });
    // The copy owns its slots: editing it leaves the original alone.
    first.slots[0].x = 0.25;
    expect(layout.slots[0].x).toBe(0);
  });

  test('a layout without a name gives copies named after "Untitled layout"', () => {
    const layout = { ...createLayout(), name: '' };
    expect(duplicateLayout(layout, [layout]).name.startsWith('Untitled layout')).toBe(true);
  });
});

describe('slotPixelRect', () => {
  test.each([
    // slot, outer rectangle, picture area; 2400 x 1763 raster of a 49 x 36 cm layout, 2 mm border (b = 9.80 px)
    [{ x: 0, y: 0, w: 0.5, h: 0.5 }, [0, 0, 1200, 882], [10, 10, 1195, 877]],
    [{ x: 0.5, y: 0.5, w: 0.5, h: 0.5 }, [1200, 882, 2400, 1763], [1205, 887, 2390, 1753]],
  ])('%o', (slot, outer, picture) => {
    const r = slotPixelRect({ widthCm: 49, borderMm: 2 }, slot, 2400, 1763);
    expect([r.x0, r.y0, r.x1, r.y1]).toEqual(outer);
    expect([r.left, r.top, r.right, r.bottom]).toEqual(picture);
  });

  test('a slot narrower than its border has an empty picture area', () => {
    const r = slotPixelRect({ widthCm: 49, borderMm: 2 }, { x: 0.5, y: 0, w: 0.002, h: 1 }, 2400, 1763);
    expect(r.right - r.left).toBeLessThanOrEqual(0);
  });
});

describe('placePhoto', () => {
  test.each([
    // rotation, zoom, scale, panLimitX, panLimitY for a 3000 x 2000 photo in 600 x 600
    [0, 1, 0.3, 500, 0],
    [0, 2, 0.6, 1000, 500],
    [45, 1, 0.4243, 500, 0],
    [0, 0.5, 0.3, 500, 0],
  ])('rotation %d, zoom %d', (rotation, zoom, scale, panLimitX, panLimitY) => {
    const p = placePhoto({ rotation, zoom }, { width: 3000, height: 2000 }, 600, 600);
    expect(p.angle).toBeCloseTo((rotation * Math.PI) / 180, 12);
    expect(p.scale).toBeCloseTo(scale, 4);
    expect(p.panLimitX).toBeCloseTo(panLimitX, 6);
    expect(p.panLimitY).toBeCloseTo(panLimitY, 6);
  });
});
