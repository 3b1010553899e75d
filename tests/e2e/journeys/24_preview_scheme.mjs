// Previews reach the page as addresses of its own origin, not as Base64 over
// the bridge. An address names a random grant for the one project the page
// last asked about and a preview's file name: nothing else under the scheme
// answers, not another project's previews, not a link planted in the folder.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { makePhotos, makeProject } from '../editor_support.mjs';

export const name = 'previews are served by address to the granted project only';

function previewFile(app, project, asset, detail = false) {
  return app.invoke('preview_file', { path: project, relative: asset.path, width: asset.width, height: asset.height, detail });
}

/** Loads each address in an image and answers its size, or "refused". */
function load(app, urls) {
  return app.executeAsync(async (list) => Promise.all(list.map(async (url) => {
    const img = new Image();
    img.src = url;
    try {
      await img.decode();
      return [img.naturalWidth, img.naturalHeight];
    } catch {
      return 'refused';
    }
  })), urls);
}

export default async function ({ app, tmp, buildDir }) {
  mkdirSync(join(tmp, 'a'));
  mkdirSync(join(tmp, 'b'));
  const [wide] = makePhotos(join(tmp, 'a'), 1, { width: 3000, height: 2000 });
  const [small] = makePhotos(join(tmp, 'b'), 1, { width: 300, height: 200 });
  const fileA = join(tmp, 'a', 'A.quiltbox');
  const fileB = join(tmp, 'b', 'B.quiltbox');
  const [assetA] = makeProject(buildDir, fileA, [wide]).assets;
  const [assetB] = makeProject(buildDir, fileB, [small]).assets;

  const preview = (await previewFile(app, fileA, assetA)).ok;
  const detail = (await previewFile(app, fileA, assetA, true)).ok;
  assert.match(preview.file, /^[0-9a-f]{64}\.png$/);
  assert.equal(detail.file, preview.file.replace('.png', '-2048.png'));
  const prefix = preview.url.slice(0, preview.url.lastIndexOf('/') + 1);
  assert.match(prefix, /^qb:\/\/app\/previews\/[0-9a-f-]{36}\/$/);
  assert.equal(detail.url, prefix + detail.file);
  assert.deepEqual(await load(app, [preview.url, detail.url]), [[512, 341], [2048, 1365]]);

  // A small photo's detail rendition is no larger than its preview.
  const smallDetail = (await previewFile(app, fileB, assetB, true)).ok;
  const smallPreview = (await previewFile(app, fileB, assetB)).ok;
  assert.equal(smallDetail.file, smallPreview.file.replace('.png', '-2048.png'));
  assert.deepEqual(await load(app, [smallPreview.url, smallDetail.url]), [[512, 341], [512, 341]]);

  // B is now the project served: A's addresses are gone, B's grant is new,
  // and B's grant reaches only B's folder.
  const grantB = smallPreview.url.slice(0, smallPreview.url.lastIndexOf('/') + 1);
  assert.notEqual(grantB, prefix);
  const otherGrant = 'qb://app/previews/00000000-0000-4000-8000-000000000000/';
  // (A query keeps the web view's image cache, which still holds A's
  // pictures, out of the question.)
  const refused = [
    preview.url + '?again', detail.url + '?again',
    grantB + preview.file,
    otherGrant + smallPreview.file,
    grantB + smallPreview.file.toUpperCase().replace('.PNG', '.png'),
    grantB + '%2e%2e/%2e%2e/' + assetB.path,
    grantB + '..%2f..%2f' + assetB.path.replace('/', '%2f'),
    grantB + smallPreview.file.replace('.png', '.jpg'),
    grantB + smallPreview.file.replace('.png', '-512.png'),
    grantB + 'a/' + smallPreview.file,
    grantB,
    'qb://app/previews/',
  ];
  assert.deepEqual(await load(app, refused), refused.map(() => 'refused'));

  // A link planted in the preview folder under a preview's name is not followed.
  const folderB = join(tmp, 'b', 'Media', '.quiltbox-previews');
  const planted = 'f'.repeat(64) + '.png';
  symlinkSync(join(tmp, 'a', 'Media', '.quiltbox-previews', preview.file), join(folderB, planted));
  assert.ok(readdirSync(folderB).includes(planted));
  assert.deepEqual(await load(app, [grantB + planted, grantB + smallPreview.file]), ['refused', [512, 341]]);
}
