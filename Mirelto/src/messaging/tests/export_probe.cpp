// A module made of the messaging library alone, linked whole as the driver modules link it.
