import { describe, expect, test } from 'vitest';
import { facesCut, framePan, type PhotoBox, type PhotoFaces } from './frame-faces';
import { seededRandom } from './test-fixtures';

const still = { rotation: 0, zoom: 1 };
const box = (x: number, y: number, w: number, h: number): PhotoBox => ({ x, y, w, h });
const faces = (...f: PhotoBox[]): PhotoFaces => ({ faces: f, salient: null });

describe('framePan', () => {
  test.each([
    // name, slot, photo [w, h], area [w, h], found, panX, panY
    // A portrait in a wide slot shows 1500 of its 4000 rows: the window moves up
    // until it holds the face's head (0.6 face heights above the box), and no further.
    ['a face at the top of a portrait in a wide slot', still, [3000, 4000], [600, 300], faces(box(0.4, 0.1, 0.2, 0.15)), 0, (790 - 2000) / 1250],
    ['a face already in view keeps the centred pan', still, [3000, 4000], [600, 300], faces(box(0.4, 0.45, 0.2, 0.1)), 0, 0],
    ['a photo with the slot\'s shape has nothing to pan', still, [3000, 2000], [600, 400], faces(box(0.9, 0.9, 0.1, 0.1)), 0, 0],
    ['a face at the right of a landscape in a tall slot', still, [4000, 2000], [200, 400], faces(box(0.8, 0.3, 0.1, 0.2)), 0.8, 0],
    // With two faces that cannot both show, the larger stays whole.
    ['the larger of two faces too far apart', still, [6000, 2000], [100, 100], faces(box(0.02, 0.4, 0.05, 0.15), box(0.85, 0.3, 0.12, 0.3)), 1, 0],
    ['two faces that fit together both show', still, [6000, 2000], [200, 100], faces(box(0.05, 0.4, 0.05, 0.15), box(0.5, 0.4, 0.05, 0.15)), -0.775, 0],
    // A face wider than the window fills it, moved no further than that needs.
    ['a face larger than the window fills it', still, [4000, 2000], [100, 100], faces(box(0.1, 0.1, 0.6, 0.8)), -0.2, 0],
    ['without faces the salient region is framed', still, [4000, 2000], [100, 100], { faces: [], salient: box(0.75, 0.3, 0.2, 0.3) }, 0.8, 0],
    ['with faces the salient region is not looked at', still, [4000, 2000], [100, 100], { faces: [box(0.45, 0.4, 0.1, 0.2)], salient: box(0.9, 0, 0.1, 0.1) }, 0, 0],
    ['nothing found keeps the centre', still, [4000, 2000], [100, 100], { faces: [], salient: null }, 0, 0],
    // Zoom 2 gives play on both axes; the corner face comes in with its head,
    // which above it runs into the photo's top.
    ['a zoomed slot moves on both axes', { rotation: 0, zoom: 2 }, [2000, 2000], [400, 400], faces(box(0.05, 0.05, 0.1, 0.1)), -0.9, -1],
    ['an empty picture area leaves pan alone', still, [3000, 4000], [0, 300], faces(box(0.4, 0.1, 0.2, 0.15)), 0, 0],
  ] as const)('%s', (_name, slot, [pw, ph], [aw, ah], found, panX, panY) => {
    const pan = framePan(slot, { width: pw, height: ph }, aw, ah, found as PhotoFaces);
    expect(pan.panX).toBeCloseTo(panX, 9);
    expect(pan.panY).toBeCloseTo(panY, 9);
  });

  test('a turned slot keeps the face whole where the crop allows', () => {
    const photo = { width: 3000, height: 4000 };
    const found = faces(box(0.42, 0.08, 0.16, 0.12));
    for (const rotation of [15, 90, -30, 180]) {
      const slot = { rotation, zoom: 1.5 };
      const pan = framePan(slot, photo, 600, 300, found);
      expect(facesCut({ ...slot, ...pan }, photo, 600, 300, found.faces), `rotation ${rotation}`).toBe(0);
      expect(facesCut({ ...slot, panX: 0, panY: 0 }, photo, 600, 300, found.faces), `rotation ${rotation}`).toBe(1);
    }
  });

  test('whenever some pan shows every face whole, the framed pan does', () => {
    const random = seededRandom(25);
    let framable = 0;
    for (let run = 0; run < 200; run++) {
      const photo = { width: 500 + Math.round(random() * 5000), height: 500 + Math.round(random() * 5000) };
      const area = [50 + Math.round(random() * 600), 50 + Math.round(random() * 600)];
      const slot = { rotation: 0, zoom: 1 + Math.floor(random() * 3) * 0.5 };
      const n = 1 + Math.floor(random() * 3);
      const found = faces(
        ...Array.from({ length: n }, () => {
          const w = 0.02 + random() * 0.2;
          const h = 0.02 + random() * 0.2;
          return box(random() * (1 - w), random() * (1 - h), w, h);
        }),
      );
      let possible = false;
      for (let i = 0; i <= 40 && !possible; i++)
        for (let j = 0; j <= 40 && !possible; j++)
          possible = facesCut({ ...slot, panX: i / 20 - 1, panY: j / 20 - 1 }, photo, area[0], area[1], found.faces) === 0;
      if (!possible) continue;
      framable++;
      const pan = framePan(slot, photo, area[0], area[1], found);
      expect(facesCut({ ...slot, ...pan }, photo, area[0], area[1], found.faces)).toBe(0);
      expect(Math.abs(pan.panX)).toBeLessThanOrEqual(1);
      expect(Math.abs(pan.panY)).toBeLessThanOrEqual(1);
    }
    expect(framable).toBeGreaterThan(30);
  });
});

describe('facesCut', () => {
  const photo = { width: 3000, height: 4000 };
  test.each([
    // name, slot, area [w, h], faces, cut
    ['the centred crop of a portrait loses a face at the top', { rotation: 0, zoom: 1, panX: 0, panY: 0 }, [600, 300], [box(0.4, 0.1, 0.2, 0.15)], 1],
    ['panned to the top it shows it', { rotation: 0, zoom: 1, panX: 0, panY: -1 }, [600, 300], [box(0.4, 0.1, 0.2, 0.15)], 0],
    ['a face across the window edge counts as cut', { rotation: 0, zoom: 1, panX: 0, panY: 0 }, [600, 300], [box(0.4, 0.3, 0.2, 0.15)], 1],
    ['a face on the window edge is whole', { rotation: 0, zoom: 1, panX: 0, panY: 0 }, [600, 300], [box(0.4, 0.3125, 0.2, 0.1)], 0],
    ['a whole photo in its own shape cuts nothing', { rotation: 0, zoom: 1, panX: 0.7, panY: -0.2 }, [300, 400], [box(0, 0, 0.1, 0.1), box(0.9, 0.9, 0.1, 0.1)], 0],
    ['zoom cuts the corners', { rotation: 0, zoom: 2, panX: 0, panY: 0 }, [300, 400], [box(0, 0, 0.1, 0.1), box(0.45, 0.45, 0.1, 0.1)], 1],
    ['a quarter turn shows the middle only', { rotation: 90, zoom: 1, panX: 0, panY: 0 }, [300, 400], [box(0.45, 0.02, 0.1, 0.05), box(0.45, 0.45, 0.1, 0.1)], 1],
    ['no picture area cuts every face', { rotation: 0, zoom: 1, panX: 0, panY: 0 }, [0, 400], [box(0.45, 0.45, 0.1, 0.1)], 1],
  ] as const)('%s', (_name, slot, [aw, ah], f, cut) => {
    expect(facesCut(slot, photo, aw, ah, f)).toBe(cut);
  });
});
