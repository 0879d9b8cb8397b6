/* jack_framer LOG: a JACK client that plays, in every cycle the transport rolls, a value naming each transport
   frame on its two outputs ("out_1", "out_2"): (frame % 16000 + 1) / 32768, exact in a 16-bit take; silence while
   the transport does not roll. Each cycle's JACK frame time, transport state and transport frame go to LOG as
   lines "FRAME_TIME STATE FRAME": the process callback only stores them, the main thread writes them out every
   50 ms (so a caller can count the lines to mark where a round ends). Ends on SIGTERM or SIGINT. Built by
   jalv_takes.sh (cc jack_framer.c -ljack). */
#define _DEFAULT_SOURCE /* usleep */
#include <jack/jack.h>
#include <jack/transport.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kCycles = 1 << 20 };
typedef struct
{
    jack_nframes_t time;
    int state;
    jack_nframes_t frame;
} Cycle;

static Cycle* cycles;
static atomic_int stored;
static jack_client_t* client;
static jack_port_t* outputs[2];
static volatile sig_atomic_t quit;

static int Process(jack_nframes_t n, void* unused)
{
    (void)unused;
    jack_position_t position;
    const jack_transport_state_t state = jack_transport_query(client, &position);
    for (int p = 0; p < 2; ++p)
    {
        float* out = jack_port_get_buffer(outputs[p], n);
        for (jack_nframes_t i = 0; i < n; ++i)
            out[i] = state == JackTransportRolling ? (float)((position.frame + i) % 16000 + 1) / 32768.0f : 0.0f;
    }
    const int k = atomic_load(&stored);
    if (k < kCycles)
    {
        cycles[k] = (Cycle){jack_last_frame_time(client), (int)state, position.frame};
        atomic_store(&stored, k + 1);
    }
    return 0;
}

static void Quit(int signal)
{
    (void)signal;
    quit = 1;
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: jack_framer LOG\n");
        return 2;
    }
    FILE* log = fopen(argv[1], "w");
    cycles = calloc(kCycles, sizeof(Cycle));
    client = jack_client_open("framer", JackNoStartServer, NULL);
    if (log == NULL || cycles == NULL || client == NULL)
    {
        fprintf(stderr, "jack_framer: no log, memory or JACK server\n");
        return 1;
    }
    outputs[0] = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    outputs[1] = jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, Process, NULL);
    signal(SIGTERM, Quit);
    signal(SIGINT, Quit);
    if (outputs[0] == NULL || outputs[1] == NULL || jack_activate(client) != 0)
    {
        fprintf(stderr, "jack_framer: cannot start\n");
        return 1;
    }
    int written = 0;
    for (;;)
    {
        const int done = quit;
        const int k = atomic_load(&stored);
        for (; written < k; ++written)
            fprintf(log, "%u %d %u\n", cycles[written].time, cycles[written].state, cycles[written].frame);
        fflush(log);
        if (done)
            break;
        usleep(50000);
    }
    jack_deactivate(client);
    jack_client_close(client);
    fclose(log);
    return 0;
}
