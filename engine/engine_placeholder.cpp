// Run engine.
