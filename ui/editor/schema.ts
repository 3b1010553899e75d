// The one check of what crosses the bridge: every answer of the core and of
// the shell's host services meets a schema before anything reads it. Each
// schema carries the words for what a value is not ("is not text"), and a
// failure names where in the answer the first problem is.

import * as v from 'valibot';

export { v };

export type Schema<T> = v.GenericSchema<unknown, T>;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** An object with these fields, rebuilt in their order (other fields are dropped); a list is not one. */
export const record = <E extends v.ObjectEntries>(entries: E) =>
  v.pipe(v.custom<unknown>(isRecord, 'is not an object'), v.object(entries, 'is not an object'));

export const text = v.string('is not text');
export const finite = v.pipe(v.number('is not a number'), v.finite('is not a number'));
export const flag = v.boolean('is not true or false');
export const list = <T>(item: Schema<T>) => v.array(item, 'is not a list');

type Node = { entries?: Record<string, Node>; item?: Node; wrapped?: Node; pipe?: Node[]; message?: unknown };

/** The schema that checks the value at `path`, looked up through pipes and wrappers. */
function schemaAt(schema: Node, path: readonly (string | number)[]): Node | undefined {
  let at: Node | undefined = schema;
  for (const key of path) {
    while (at && !at.entries && !at.item) at = at.pipe?.find((p) => p.entries || p.item) ?? at.wrapped;
    at = at?.entries ? at.entries[key as string] : at?.item;
  }
  return at;
}

export type Checked<T> = { ok: true; value: T } | { ok: false; where: string; what: string };

/** Checks `value` against `schema`; a failure says where ("[2].name") and what it is not. */
export function check<T>(schema: Schema<T>, value: unknown): Checked<T> {
  const result = v.safeParse(schema, value, { abortEarly: true });
  if (result.success) return { ok: true, value: result.output };
  const issue = result.issues[0];
  const keys = (issue.path ?? []).map((item) => item.key as string | number);
  const where = keys.map((k) => (typeof k === 'number' ? `[${k}]` : `.${k}`)).join('');
  // A missing field is reported against its object; its own schema has the words.
  const missing = issue.kind === 'schema' && issue.type === 'object' && issue.input === undefined;
  const own = missing ? schemaAt(schema as Node, keys)?.message : undefined;
  return { ok: false, where, what: typeof own === 'string' ? own : issue.message };
}
