#pragma once
// The storage shares: the card size and the user's share setting (sdcardRatio of the NAND
// record) turned into each recording folder's percentage of the card, written into the
// recorder's folder table, and into a budget of 160 MiB files per folder. Runs on the
// device task before the folder table is installed.

// Computes and stores the six shares and budgets, printing each figure. A failed size query
// of the card (or a card that is not mounted) changes nothing.
void convert_storage_percent();
