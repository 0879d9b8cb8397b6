-- Run by ardour_export.sh in ardour7-lua (headless, dummy backend). ARDOUR_EXPORT_STEP says what to do:
--   "make":   creates the session ARDOUR_EXPORT_DIR/s (48 kHz) with one mono audio track whose first processor
--             is the VST3 plug-in found on VST3_PATH (or, with ARDOUR_EXPORT_FORMAT=LV2, the LV2 plug-in found on
--             LV2_PATH), and saves it.
--   "save":   loads that session, lets it run ARDOUR_SAVE_WAIT_MS (2000), saves it and closes it (a user who
--             reopens a project and saves it again).
--   "export": loads that session and exports it ARDOUR_EXPORT_COUNT times from sample 0 for
--             ARDOUR_EXPORT_SAMPLES samples (WAV, session rate) into ARDOUR_EXPORT_OUT as <ARDOUR_EXPORT_TAG>-<i>.wav.
local dir = assert(os.getenv("ARDOUR_EXPORT_DIR"), "ARDOUR_EXPORT_DIR")
local step = assert(os.getenv("ARDOUR_EXPORT_STEP"), "ARDOUR_EXPORT_STEP")

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_device_name("Silence")
AudioEngine:set_sample_rate(48000)
AudioEngine:set_buffer_size(tonumber(os.getenv("ARDOUR_EXPORT_BLOCK") or "1024"))

if step == "make" then
    local s = assert(create_session(dir .. "/s", "s", 48000), "no session")
    local p
    if os.getenv("ARDOUR_EXPORT_FORMAT") == "LV2" then
        p = ARDOUR.LuaAPI.new_plugin(Session, "https://norvane.app/plugins/norvane", ARDOUR.PluginType.LV2, "")
    else
        p = ARDOUR.LuaAPI.new_plugin(Session, "NorvanePlugin", ARDOUR.PluginType.VST3, "")
    end
    assert(not p:isnil(), "the plug-in was not found (VST3_PATH, or LV2_PATH for ARDOUR_EXPORT_FORMAT=LV2)")
    local tracks = s:new_audio_track(1, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
                                     true)
    local track = tracks:front()
    assert(track:add_processor_by_index(p, 0, nil, true) == 0, "the plug-in was not added")
    -- Ardour connects a new track to the master bus from a thread of its own: a session saved before that has a
    -- track that no export hears. Waits for it (at most 10 s).
    local function connected()
        return track:output():audio(0):connected_to("Master/audio_in 1") and
                   track:output():audio(1):connected_to("Master/audio_in 2")
    end
    for _ = 1, 100 do
        if connected() then break end
        ARDOUR.LuaAPI.usleep(100000)
    end
    assert(connected(), "the track was not connected to the master bus")
    s:save_state("", false, false, false, false, false)
    close_session()
    print("made")
elseif step == "save" then
    local s = assert(load_session(dir .. "/s", "s"), "the session did not load")
    ARDOUR.LuaAPI.usleep(1000 * tonumber(os.getenv("ARDOUR_SAVE_WAIT_MS") or "2000"))
    s:save_state("", false, false, false, false, false)
    close_session()
    print("saved")
elseif step == "export" then
    local s = assert(load_session(dir .. "/s", "s"), "the session did not load")
    local count = tonumber(os.getenv("ARDOUR_EXPORT_COUNT") or "1")
    local samples = tonumber((assert(os.getenv("ARDOUR_EXPORT_SAMPLES"), "ARDOUR_EXPORT_SAMPLES")))
    local out = assert(os.getenv("ARDOUR_EXPORT_OUT"), "ARDOUR_EXPORT_OUT")
    local tag = os.getenv("ARDOUR_EXPORT_TAG") or "x"
    for i = 1, count do
        local e = s:simple_export()
        e:set_preset("75969a1c-3133-4694-864b-a1fa50e43348") -- "WAV @ session-rate"
        e:set_folder(out)
        e:set_name(tag .. "-" .. i)
        e:set_range(0, samples)
        print("export", i, e:run_export())
        -- ARDOUR_EXPORT_PAUSE_MS: the engine runs on, stopped, this long before the next export.
        ARDOUR.LuaAPI.usleep(1000 * tonumber(os.getenv("ARDOUR_EXPORT_PAUSE_MS") or "0"))
    end
    close_session()
else
    error("unknown step " .. step)
end
