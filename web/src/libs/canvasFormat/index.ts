export * from './schema';
export * from './migrate';
export * from './restore';
export * from './orderKeys';
export * from './layout';
export * from './document';
