// Nothing of its own: the entry object brings the whole client start.
