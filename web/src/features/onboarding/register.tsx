// Fills the frame's getting-started layer.
export {};
