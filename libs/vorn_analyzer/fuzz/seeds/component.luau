local C = {}
C.speed = Field.number({ default = 1 })
C.tags = Field.alias('t', "tg")
C.events = { onHit = Event(), count = 3, onDie = Event({ damage = "number" }) }
return C
