// The open project as one immutable value. Every change runs as a recipe on
// a draft of it (the layout engine's in-place functions included) and
// publishes a new value that shares every untouched record with the old one,
// so a record's identity changes exactly when its content does and what is
// derived from the project needs nothing but the values it reads.

import { computed, signal, type ReadonlySignal } from '@preact/signals';
import { create } from 'mutative';
import { createProject, type Layout, type Project } from '../../layout';

export const snapshotOf = (p: Project): string => JSON.stringify(p);

/** Freezes what is not frozen yet; shared records are, so only new ones are walked. */
function freezeDeep<T>(value: T): T {
  if (value === null || typeof value !== 'object' || Object.isFrozen(value)) return value;
  Object.freeze(value);
  for (const child of Object.values(value)) freezeDeep(child);
  return value;
}

// Development builds freeze every published value, so a write that bypasses
// `edit` throws where it is made instead of going unseen by every reader.
const guard = <T>(value: T): T => (import.meta.env.DEV ? freezeDeep(value) : value);

const initialProject = guard(createProject());
const current = signal<Project>(initialProject);
const saved = signal<Project>(initialProject);

/**
 * A record as published: every field read-only to the type checker, so a
 * write outside `edit` does not compile (and in development builds, where
 * the value is frozen, a list changed in place throws). Lists stay lists,
 * so the engine's functions that only read take the records as they are.
 */
export type Published<T> = T extends (infer E)[]
  ? Published<E>[]
  : T extends object
    ? { readonly [K in keyof T]: Published<T[K]> }
    : T;

/** The open project. Read-only: change it with `edit`. */
export const project: ReadonlySignal<Published<Project>> = current;
export const projectPath = signal<string | null>(null);

/**
 * Runs `recipe` on a draft of the project and publishes the result; answers
 * what the recipe answered. Nothing the recipe answers may be a draft record:
 * drafts end with the recipe.
 */
export function edit<T>(recipe: (draft: Project) => T): T {
  return editFrom(current.peek(), recipe);
}

/**
 * Like `edit`, but the draft is of `base`, an earlier value: a gesture's
 * frames each start from the project as it was at the press.
 */
export function editFrom<T>(base: Project, recipe: (draft: Project) => T): T {
  let answer!: T;
  const next = create(base, (draft) => {
    answer = recipe(draft as Project);
  });
  if (next !== current.peek()) current.value = guard(next);
  return answer;
}

/** Makes `next` the project (a command's result, an opened or restored document). */
export function replaceProject(next: Project): void {
  current.value = guard(next);
}

/** Records `stored` as what the project file holds now. */
export function markSaved(stored: Project): void {
  saved.value = stored;
}

/**
 * Whether two documents would serialise alike. Records shared between them
 * compare by identity, so comparing two values one edit apart only walks the
 * path the edit took.
 */
export function sameContent(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (a instanceof Set || b instanceof Set) {
    if (!(a instanceof Set && b instanceof Set) || a.size !== b.size) return false;
    for (const v of a) if (!b.has(v)) return false;
    return true;
  }
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((v, i) => sameContent(v, other[i]));
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  // JSON leaves out fields that hold undefined; so does this comparison.
  const keys = (o: Record<string, unknown>) => Object.keys(o).filter((k) => o[k] !== undefined);
  const kx = keys(x);
  const ky = keys(y);
  return kx.length === ky.length && kx.every((k) => k in y && sameContent(x[k], y[k]));
}

/** The project's photos: the same array while no photo changes, so a drag does not redraw the library. */
export const projectAssets = computed(() => project.value.assets);

export const projectSnapshot = computed(() => snapshotOf(project.value));
export const dirty = computed(() => !sameContent(project.value, saved.value));

/** The layout with this id, or the first: of a draft a draft's, of the published value a published one. */
export function layoutOf<L extends Pick<Layout, 'id'>>(p: { readonly layouts: readonly L[] }, id: string): L {
  return p.layouts.find((l) => l.id === id) ?? p.layouts[0];
}

/**
 * A derived value that keeps its last result while the new one has the same
 * content, so what reads it is not redrawn by edits elsewhere in the project.
 */
export function contentComputed<T>(derive: () => T): ReadonlySignal<T> {
  let last: { value: T } | null = null;
  return computed(() => {
    const next = derive();
    if (last !== null && sameContent(last.value, next)) return last.value;
    last = { value: next };
    return next;
  });
}
