/* Returns a value the loader test recognises after finding it by name. */
int TestEntry(void) { return 42; }
