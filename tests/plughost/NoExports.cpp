// Loads like any library, but offers neither main nor
// getModuleProperties/makeModule.
int plughostTestUnrelated() { return 7; }
