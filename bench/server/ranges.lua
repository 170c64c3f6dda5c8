-- wrk: every request asks for one 1 MiB range at a random offset of the file.
-- FILE_SIZE (bytes) comes from the environment.
local size = tonumber(os.getenv("FILE_SIZE"))
local chunk = 1048576
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end

function init(args)
  math.randomseed(os.time() * 1000 + (seed or 0))
end

function request()
  local start = math.random(0, size - chunk)
  local headers = { Range = "bytes=" .. start .. "-" .. (start + chunk - 1) }
  return wrk.format("GET", nil, headers)
end
