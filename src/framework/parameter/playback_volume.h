#pragma once
// The speaker volume as the settings set it. The media engine installs the sound card's
// setter when it starts; until then a volume change only reaches the stored settings.

// Sets the playback volume 0..100 (0 mutes) through the installed setter; 0 when none is
// installed, else the setter's result.
int set_playback_volume(long volume);

using playback_volume_setter = int (*)(long volume);
// Installs the sound card's setter (null removes it).
void set_playback_volume_hook(playback_volume_setter fn);
