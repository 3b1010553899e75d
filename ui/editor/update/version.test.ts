import { describe, expect, it } from 'vitest';
import { compareVersions, parseVersion } from './version';

describe('parseVersion', () => {
  it.each([
    '1.0.0',
    '0.0.0',
    'v1.2.3',
    '  v1.2.3\n',
    '1.0.0-alpha.1',
    '1.0.0-0A.is.legal',
    '1.0.0-x-y-z.--',
    '1.0.0+001.build-7',
    '1.0.0-rc.1+build.5',
    '9007199254740991.9007199254740991.9007199254740991',
    `1.0.0-${'a'.repeat(250)}`,
  ])('accepts %j', (text) => {
    expect(parseVersion(text)).not.toBeNull();
  });

  it.each([
    '',
    'v',
    'V1.0.0',
    'vv1.0.0',
    '=1.0.0',
    '1.0',
    '1.2.3.4',
    '01.0.0',
    '1.00.0',
    '1.0.0-01',
    '1.0.0-',
    '1.0.0+',
    '1.0.0-a..b',
    '1.0.0+a..b',
    '1.0.0-α',
    '1.0.0 beta',
    '١.0.0',
    '9007199254740992.0.0',
    '0.9007199254740992.0',
    '0.0.9007199254740992',
    `1.0.0-${'a'.repeat(251)}`,
    ` 1.0.0-${'a'.repeat(250)}`,
  ])('refuses %j', (text) => {
    expect(parseVersion(text)).toBeNull();
  });

  it('keeps numbers exact beyond the safe range in pre-release identifiers', () => {
    expect(parseVersion('1.0.0-9007199254740993')!.prerelease).toEqual([9007199254740993n]);
  });
});

describe('compareVersions', () => {
  const order = (a: string, b: string) => Math.sign(compareVersions(parseVersion(a)!, parseVersion(b)!));

  // Each row ascends strictly; rows come from the precedence rules, including
  // numeric rather than textual comparison at every level.
  it.each([
    ['1.0.0-alpha', '1.0.0-alpha.1', '1.0.0-alpha.beta', '1.0.0-beta', '1.0.0-beta.2', '1.0.0-beta.11', '1.0.0-rc.1', '1.0.0'],
    ['1.2.0', '1.10.0', '2.0.0', '2.0.1', '2.0.10', '2.1.0', '10.0.0'],
    ['1.3.0-beta.2', '1.3.0-rc.1', '1.3.0', '1.3.1-0', '1.3.1'],
    ['1.0.0-1', '1.0.0-2', '1.0.0-10', '1.0.0-9007199254740992', '1.0.0-9007199254740993', '1.0.0-A', '1.0.0-a'],
  ])('orders %s …', (...chain) => {
    for (let i = 0; i < chain.length; i++) {
      for (let j = 0; j < chain.length; j++) {
        expect(order(chain[i], chain[j]), `${chain[i]} against ${chain[j]}`).toBe(Math.sign(i - j));
      }
    }
  });

  it.each([
    ['1.2.0', '1.2.0+build.5'],
    ['1.2.0-rc.1+a', '1.2.0-rc.1+b'],
    ['v1.2.0', ' 1.2.0 '],
  ])('%s equals %s', (a, b) => {
    expect(order(a, b)).toBe(0);
  });
});
