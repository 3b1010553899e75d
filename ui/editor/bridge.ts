// The page's only way to the core and to the desktop shell: the wire that
// carries messages and events, and the host services on it.

export * from './wire';
export * from './host';
