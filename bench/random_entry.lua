-- wrk: each request asks for a random one of the ENTRIES files d<i % 100>/f<i>.bin below
-- the URL's path.
local count = tonumber(os.getenv("ENTRIES"))
local prefix

function init(args)
  math.randomseed(os.time() + tonumber(tostring({}):match("0x(%x+)") or "0", 16) % 100000)
  prefix = wrk.path
end

function request()
  local i = math.random(0, count - 1)
  return wrk.format("GET", prefix .. "d" .. (i % 100) .. "/f" .. i .. ".bin")
end
