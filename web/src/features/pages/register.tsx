// Fills the frame's page pieces (the group sheet over the content area).
export {};
