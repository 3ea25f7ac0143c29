// Sound cues: the run's music, its fade on the result screens, the explosion.
#include "game/game.h"

int musicFadeCounter = MusicFadeFrames;

void EnsureMusicPlaying()
{
    if (IsSoundPlaying(MusicSound) == 0) {
        PlaySound(MusicSound, PlayTypeLoop, 1);
    }
}

void MusicFadeStep()
{
    musicFadeCounter -= 1;
    if (musicFadeCounter < 0) {
        musicFadeCounter = 0;
        StopSound(MusicSound);
        return;
    }
    EnsureMusicPlaying();
    SetSoundVolume(musicFadeCounter / 2, MusicSound);
}

void PlayExplosion()
{
    PlaySound(ExplosionSound, PlayTypeOnce, 1);
}
