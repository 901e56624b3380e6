import { describe, expect, test } from 'vitest';
import { fittedShift, keyShift, PROJECT_KEYS } from '../../src/library/music';

describe('the shift to the project key', () => {
  // clip key, project key, semitones, the key the clip then plays in
  test.each<[string | null, string | null, number, string | null]>([
    ['Am', 'Cm', 3, 'Cm'],
    ['Am', 'C', 0, 'Am'], // C major is A minor's relative: nothing to move
    ['C', 'Am', 0, 'C'],
    ['Em', 'Am', 5, 'Am'],
    ['Em', 'Gm', 3, 'Gm'],
    ['Em', 'C', 5, 'Am'], // to C major's relative, A minor
    ['Bb', 'Cm', 5, 'Eb'], // to C minor's relative, E flat major
    ['Am', 'Fsm', -3, 'Fsm'], // down is nearer than up
    // A tritone goes down.
    ['Fsm', 'Cm', -6, 'Cm'],
    ['C', 'Fs', -6, 'Fs'],
    ['Gbm', 'Cm', -6, 'Cm'], // any spelling of the clip's key
    [null, 'Cm', 0, null],
    ['Xyz', 'Cm', 0, null],
    ['Am', null, 0, 'Am'],
    [null, null, 0, null],
  ])('%s in a project in %s: %i, then in %s', (clip, project, semitones, key) =>
    expect(keyShift(clip, project)).toEqual({ semitones, key }),
  );

  test('every clip key reaches every project key within six semitones, ending in it or its relative', () => {
    for (const clip of PROJECT_KEYS)
      for (const project of PROJECT_KEYS) {
        const { semitones, key } = keyShift(clip, project);
        expect(semitones).toBeGreaterThanOrEqual(-6);
        expect(semitones).toBeLessThan(6);
        expect(keyShift(key, project).semitones).toBe(0);
        expect(key!.endsWith('m')).toBe(clip.endsWith('m'));
      }
  });

  test('with "Keep key" off nothing is moved, and the key a loop plays in is not known', () => {
    expect(fittedShift('Am', { keepKey: false, projectKey: 'Cm' })).toEqual({ semitones: 0, key: null });
    expect(fittedShift('Am', { keepKey: true, projectKey: 'Cm' })).toEqual({ semitones: 3, key: 'Cm' });
  });
});
